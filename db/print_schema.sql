-- Cloud print database ("drovenil"), reached by the centre's second connection
-- with the user "vank_print": the gate passages read a member's id by card number.
-- Loaded by scripts/mariadb-start into the current database.

SET NAMES utf8mb4;

CREATE TABLE com_member (
    member_id   INT NOT NULL PRIMARY KEY,
    org_id      INT NOT NULL DEFAULT 0,
    card_no     VARCHAR(32) NOT NULL,
    member_name VARCHAR(64) NOT NULL DEFAULT '',
    phone       VARCHAR(32) NOT NULL DEFAULT '',
    status      INT NOT NULL DEFAULT 1,
    updated_at  DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
    KEY ix_com_member_card (card_no)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
