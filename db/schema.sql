-- Shop database ("vank"): the part of the operator platform's schema that the
-- control centre reads and writes. Loaded by scripts/mariadb-start into the
-- current database; MariaDB 10.11 / MySQL 8 syntax.
--
-- Devices: a device (devices_info, a game machine, gate, seller...) carries one or
-- more card readers (devices_info_reader); the centre works on readers and finds
-- them by reader_sn, the serial number in every frame. vw_x_device_list joins the
-- two with the device class. Members live in web_member; vw_x_member is the view
-- the member cache reads. Tables the cloud sends copies of are not all here.

SET NAMES utf8mb4;

-- Parameter store: one row per key and shop (org_id 0: a key of no shop).
-- param_type: 'N' number, 'D' date, 'C' text. The run-lease rows are
-- ("DevCtrlRunning" + device id, value_string holder, value_date expiry, Category 'system').
CREATE TABLE system_params (
    id            INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    param_name    VARCHAR(64) NOT NULL,
    param_type    CHAR(1) NOT NULL DEFAULT 'C',
    value_string  VARCHAR(500) NULL DEFAULT NULL,
    value_int     INT NULL DEFAULT NULL,
    value_float   DOUBLE NULL DEFAULT NULL,
    value_date    DATETIME(3) NULL DEFAULT NULL,
    value_string2 VARCHAR(500) NULL DEFAULT NULL,
    Category      VARCHAR(32) NULL DEFAULT NULL,
    org_id        INT NOT NULL DEFAULT 0,
    updated_at    DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE KEY uk_system_params_name_org (param_name, org_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Shops (organisations) as the cloud sends them.
CREATE TABLE a_org_mstr (
    org_id      INT NOT NULL PRIMARY KEY,
    org_pid     INT NOT NULL DEFAULT 0,
    org_topid   INT NOT NULL DEFAULT 0,
    org_level   INT NOT NULL DEFAULT 1,
    org_code    VARCHAR(32) NOT NULL DEFAULT '',   -- shop code ("ShopCode"), 8+ characters
    org_cname   VARCHAR(100) NOT NULL DEFAULT '',
    org_ename   VARCHAR(100) NULL DEFAULT NULL,
    org_uuid    VARCHAR(64) NULL DEFAULT NULL,
    org_tel     VARCHAR(32) NULL DEFAULT NULL,
    org_address VARCHAR(200) NULL DEFAULT NULL,
    is_valid    TINYINT NOT NULL DEFAULT 1,
    created_at  DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at  DATETIME NULL DEFAULT NULL,
    KEY ix_a_org_mstr_code (org_code)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Shop profile and set-up copies (downloaded with the shop table; kept small here).
CREATE TABLE a_org_profile (
    org_id     INT NOT NULL PRIMARY KEY,
    profile    TEXT NULL,
    updated_at DATETIME NULL DEFAULT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE a_org_setup (
    org_id     INT NOT NULL,
    setup_key  VARCHAR(64) NOT NULL,
    setup_value VARCHAR(500) NULL DEFAULT NULL,
    updated_at DATETIME NULL DEFAULT NULL,
    PRIMARY KEY (org_id, setup_key)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The shop as a seller; written once at a shop's first login on this database.
CREATE TABLE seller_info (
    org_id     INT NOT NULL PRIMARY KEY,
    org_pid    INT NOT NULL DEFAULT 0,
    org_topid  INT NOT NULL DEFAULT 0,
    org_level  INT NOT NULL DEFAULT 1,
    prefix     VARCHAR(32) NULL DEFAULT NULL,
    seller_num VARCHAR(32) NULL DEFAULT NULL,
    name       VARCHAR(100) NULL DEFAULT NULL,
    seller_key VARCHAR(64) NULL DEFAULT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Device classes; device_class_no is what the loader turns into a device kind:
-- giftmach, sellcoin, sellticket, sellcard, saveticket, savecoin, bigride (b),
-- playarea (p); anything else is a plain game machine.
CREATE TABLE devices_class (
    device_class_id   INT NOT NULL PRIMARY KEY,
    device_class_no   VARCHAR(32) NOT NULL,
    device_class_name VARCHAR(64) NOT NULL DEFAULT ''
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Devices. gate_in/gate_out/gate_in_ticket/gate_in_coin count the passages of a
-- gate (NULL counts as 0); main_device_id names the entry device of a larger area.
CREATE TABLE devices_info (
    device_id        INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    org_id           INT NOT NULL,
    device_no        VARCHAR(32) NOT NULL DEFAULT '',
    device_name      VARCHAR(100) NOT NULL DEFAULT '',
    device_class_id  INT NOT NULL DEFAULT 0,
    price1           DOUBLE NOT NULL DEFAULT 0,
    price2           DOUBLE NOT NULL DEFAULT 0,
    price3           DOUBLE NOT NULL DEFAULT 0,
    price4           DOUBLE NOT NULL DEFAULT 0,
    price5           DOUBLE NOT NULL DEFAULT 0,
    dev_goods_id     INT NOT NULL DEFAULT 0,
    main_device_id   INT NOT NULL DEFAULT 0,
    main_limit_times INT NOT NULL DEFAULT 0,
    group_split_time INT NOT NULL DEFAULT 1,
    amount_bal       INT NULL DEFAULT 0,
    gate_in          INT NULL DEFAULT 0,
    gate_out         INT NULL DEFAULT 0,
    gate_in_ticket   INT NULL DEFAULT 0,
    gate_in_coin     INT NULL DEFAULT 0,
    remark           VARCHAR(200) NULL DEFAULT NULL,
    is_valid         TINYINT NOT NULL DEFAULT 1,
    updated_at       DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
    KEY ix_devices_info_org (org_id, device_no)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Card readers on the devices. reader_sn: 8 hexadecimal digits, the serial in the
-- frames; reader_ipaddr "000"/"999" mark unused addresses and become "9999".
-- df_lang: empty, "zh-CN", "zh-TW" or "en..."; ctrl_type: device type letters
-- (G entry gate, E exit gate, T ticket, C coin, I gift, Q ...).
CREATE TABLE devices_info_reader (
    id               INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    org_id           INT NOT NULL,
    device_id        INT NOT NULL,
    reader_no        VARCHAR(32) NOT NULL DEFAULT '',
    reader_sn        VARCHAR(16) NOT NULL DEFAULT '',
    short_no         VARCHAR(16) NOT NULL DEFAULT '',
    reader_name      VARCHAR(100) NOT NULL DEFAULT '',
    reader_ipaddr    VARCHAR(32) NOT NULL DEFAULT '9999',
    reader_active    INT NOT NULL DEFAULT 1,
    ctrl_type        VARCHAR(8) NOT NULL DEFAULT '',
    signal_out       INT NOT NULL DEFAULT 1,
    df_signal_out    INT NOT NULL DEFAULT 1,
    auto_credit      INT NOT NULL DEFAULT 0,
    use_level        VARCHAR(16) NOT NULL DEFAULT '',
    use_score        VARCHAR(8) NOT NULL DEFAULT '0',
    display_angle    INT NOT NULL DEFAULT 0,
    last_trans_sn    INT NOT NULL DEFAULT 0,
    df_lang          VARCHAR(16) NOT NULL DEFAULT '',
    in_coin_speed    INT NOT NULL DEFAULT 40,
    out_ticket_speed INT NOT NULL DEFAULT 20,
    out_drive_pot    VARCHAR(16) NOT NULL DEFAULT '',
    out_count_pot    VARCHAR(16) NOT NULL DEFAULT '',
    welcome_str      VARCHAR(100) NOT NULL DEFAULT '',
    base_location    VARCHAR(100) NOT NULL DEFAULT '',
    simcard_ccid     VARCHAR(32) NOT NULL DEFAULT '',
    payout_sort      INT NOT NULL DEFAULT 0,
    btn2_enable      INT NOT NULL DEFAULT 0,
    btn2_multi       INT NOT NULL DEFAULT 1,
    btn2_bonus       INT NOT NULL DEFAULT 0,
    remark           VARCHAR(200) NULL DEFAULT NULL,
    deleted_at       DATETIME NULL DEFAULT NULL,
    updated_at       DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
    KEY ix_devices_info_reader_sn (reader_sn),
    KEY ix_devices_info_reader_org (org_id, device_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The device list the loader and the all-devices grid read: one row per reader
-- that is not deleted.
CREATE VIEW vw_x_device_list AS
SELECT
    r.id, r.org_id, r.device_id, d.device_no, d.device_name,
    r.reader_no, r.reader_sn, r.short_no, r.reader_name, r.reader_ipaddr, r.reader_active,
    r.ctrl_type, r.signal_out, r.df_signal_out, r.auto_credit, r.use_level, r.use_score,
    r.display_angle, r.last_trans_sn, r.df_lang, r.in_coin_speed, r.out_ticket_speed,
    r.out_drive_pot, r.out_count_pot, r.welcome_str, r.base_location, r.simcard_ccid,
    r.payout_sort, r.btn2_enable, r.btn2_multi, r.btn2_bonus,
    COALESCE(r.remark, d.remark, '') AS remark,
    d.price1, d.price2, d.price3, d.price4, d.price5,
    d.dev_goods_id, d.main_device_id, d.main_limit_times, d.group_split_time,
    COALESCE(d.amount_bal, 0) AS amount_bal, COALESCE(d.gate_in, 0) AS gate_in,
    COALESCE(d.gate_out, 0) AS gate_out, COALESCE(d.gate_in_ticket, 0) AS gate_in_ticket,
    COALESCE(d.gate_in_coin, 0) AS gate_in_coin,
    d.device_class_id, COALESCE(c.device_class_no, '') AS device_class_no
FROM devices_info_reader r
JOIN devices_info d ON d.device_id = r.device_id AND d.org_id = r.org_id
LEFT JOIN devices_class c ON c.device_class_id = d.device_class_id
WHERE r.deleted_at IS NULL;

-- Goods of the shop.
CREATE TABLE goods_info (
    goods_id    INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    org_id      INT NOT NULL,
    goods_no    VARCHAR(32) NOT NULL,
    goods_name  VARCHAR(100) NOT NULL DEFAULT '',
    goods_desc  VARCHAR(200) NOT NULL DEFAULT '',
    price_money DOUBLE NOT NULL DEFAULT 0,
    price_coin  DOUBLE NOT NULL DEFAULT 0,
    KEY ix_goods_info_org (org_id, goods_no)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Goods in use at a device (goods list B of a gate: goods_sort 7). valid_from and
-- valid_to are the time window that sp_timer_Set_device_goods turns into is_valid.
CREATE TABLE devices_goods_use (
    id          INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    org_id      INT NOT NULL,
    device_id   INT NOT NULL,
    goods_id    INT NOT NULL,
    goods_no    VARCHAR(32) NOT NULL DEFAULT '',
    goods_name  VARCHAR(100) NOT NULL DEFAULT '',
    goods_sort  INT NOT NULL DEFAULT 7,
    game_money  DOUBLE NOT NULL DEFAULT 0,
    game_coin1  DOUBLE NOT NULL DEFAULT 0,
    order_no    INT NOT NULL DEFAULT 0,
    is_valid    TINYINT NOT NULL DEFAULT 1,
    valid_from  DATETIME NULL DEFAULT NULL,
    valid_to    DATETIME NULL DEFAULT NULL,
    KEY ix_devices_goods_use_dev (device_id, org_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Goods sold at a device with the device's own prices (goods list A).
CREATE TABLE devices_goods (
    id        INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    org_id    INT NOT NULL,
    device_id INT NOT NULL,
    goods_id  INT NOT NULL,
    money     DOUBLE NOT NULL DEFAULT 0,
    coin      DOUBLE NOT NULL DEFAULT 0,
    UNIQUE KEY uk_devices_goods (device_id, goods_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE VIEW vw_x_devices_goods AS
SELECT dg.device_id, dg.org_id, g.goods_id, g.goods_no, g.goods_name, g.goods_desc,
       dg.money, dg.coin
FROM devices_goods dg
JOIN goods_info g ON g.goods_id = dg.goods_id;

-- Member prices of goods by member grade (read by dev_get_device_member_price).
CREATE TABLE goods_member_price (
    org_id          INT NOT NULL,
    goods_no        VARCHAR(32) NOT NULL,
    member_grade_id INT NOT NULL,
    price           DOUBLE NOT NULL DEFAULT 0,
    coin            DOUBLE NOT NULL DEFAULT 0,
    PRIMARY KEY (org_id, goods_no, member_grade_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- MQTT serial numbers that devices report (remark), by reader, with the time.
CREATE TABLE devices_busy_status (
    id        INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    org_id    INT NOT NULL DEFAULT 0,
    remark    VARCHAR(64) NOT NULL DEFAULT '',
    reader_sn VARCHAR(16) NOT NULL DEFAULT '',
    reader_no VARCHAR(32) NOT NULL DEFAULT '',
    datime    DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    KEY ix_devices_busy_status_datime (datime)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Play-area records: one row per entry; open while out_time is NULL.
-- deduct_type 1: the entry was booked with the cloud; 0: passed without a booking.
CREATE TABLE devices_busy_inarea (
    id          INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    datime      DATETIME NOT NULL,
    reader_id   INT NOT NULL DEFAULT 0,
    reader_no   VARCHAR(32) NOT NULL DEFAULT '',
    device_id   INT NOT NULL DEFAULT 0,
    device_no   VARCHAR(32) NOT NULL DEFAULT '',
    member_id   INT NOT NULL DEFAULT 0,
    card_num    VARCHAR(32) NOT NULL DEFAULT '',
    busydate    DATE NOT NULL,
    org_id      INT NOT NULL DEFAULT 0,
    deduct_type INT NOT NULL DEFAULT 1,
    out_time    DATETIME NULL DEFAULT NULL,
    updated_at  DATETIME NULL DEFAULT NULL,
    KEY ix_devices_busy_inarea_member (org_id, device_id, member_id, busydate),
    KEY ix_devices_busy_inarea_card (device_id, card_num, busydate)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Device log: card changes (log_type 2, log_value 1).
CREATE TABLE devices_busy_log (
    id            INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    reader_no     VARCHAR(32) NOT NULL DEFAULT '',
    datime        DATETIME NOT NULL,
    log_type      INT NOT NULL DEFAULT 0,
    log_value     INT NOT NULL DEFAULT 0,
    reader_sn     VARCHAR(16) NOT NULL DEFAULT '',
    value_string1 VARCHAR(64) NULL DEFAULT NULL,
    value_string2 VARCHAR(64) NULL DEFAULT NULL,
    org_id        INT NOT NULL DEFAULT 0,
    updated_at    DATETIME NULL DEFAULT NULL,
    KEY ix_devices_busy_log_reader (reader_sn, datime)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Battery cabinets, one row per cabinet (upsert by cabinet_no).
CREATE TABLE devices_cabinet (
    id           INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    cabinet_no   VARCHAR(32) NOT NULL,
    cabinet_sn   VARCHAR(32) NULL DEFAULT NULL,
    hard_ver     VARCHAR(32) NULL DEFAULT NULL,
    ver_ctrl     VARCHAR(32) NULL DEFAULT NULL,
    ver_cell     VARCHAR(32) NULL DEFAULT NULL,
    ver_apk      VARCHAR(32) NULL DEFAULT NULL,
    protocol_ver VARCHAR(32) NULL DEFAULT NULL,
    gsm_imsi     VARCHAR(32) NULL DEFAULT NULL,
    gsm_cellId   VARCHAR(32) NULL DEFAULT NULL,
    gsm_lac      VARCHAR(32) NULL DEFAULT NULL,
    gsm_tac      VARCHAR(32) NULL DEFAULT NULL,
    gsm_signal   VARCHAR(32) NULL DEFAULT NULL,
    gsm_lng      VARCHAR(32) NULL DEFAULT NULL,
    gsm_lat      VARCHAR(32) NULL DEFAULT NULL,
    dev_temp     VARCHAR(32) NULL DEFAULT NULL,
    dev_status   INT NULL DEFAULT NULL,
    dev_type     INT NULL DEFAULT NULL,
    create_time  DATETIME NULL DEFAULT NULL,
    login_time   DATETIME NULL DEFAULT NULL,
    last_update  DATETIME NULL DEFAULT NULL,
    UNIQUE KEY uk_devices_cabinet_no (cabinet_no)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Cells of a cabinet (upsert by cabinet_no, cell_id); values are texts as reported.
CREATE TABLE devices_cabinet_cell (
    id          INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    last_update DATETIME NULL DEFAULT NULL,
    cabinet_no  VARCHAR(32) NOT NULL,
    cell_id     VARCHAR(16) NOT NULL,
    door_open   VARCHAR(16) NULL DEFAULT NULL,
    bat_status  VARCHAR(16) NULL DEFAULT NULL,
    cell_temp   VARCHAR(16) NULL DEFAULT NULL,
    bat_sn      VARCHAR(64) NULL DEFAULT NULL,
    bat_chipnum VARCHAR(32) NULL DEFAULT NULL,
    bat_chipvol VARCHAR(32) NULL DEFAULT NULL,
    bat_voltage VARCHAR(32) NULL DEFAULT NULL,
    bat_volrate VARCHAR(32) NULL DEFAULT NULL,
    UNIQUE KEY uk_devices_cabinet_cell (cabinet_no, cell_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Identity cards mapped to member card numbers; one row per identity-card serial,
-- so a repeated registration of a serial is ignored.
CREATE TABLE com2_card_sn (
    id              INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    org_code        VARCHAR(32) NOT NULL DEFAULT '',
    member_id       VARCHAR(32) NOT NULL DEFAULT '',
    member_no       VARCHAR(32) NOT NULL DEFAULT '',
    member_cardno   VARCHAR(32) NOT NULL DEFAULT '',
    member_checksum VARCHAR(16) NOT NULL DEFAULT '',
    member_idcardsn VARCHAR(16) NOT NULL,
    entitiy_card    INT NOT NULL DEFAULT 1,
    created_at      DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE KEY uk_com2_card_sn_idcardsn (member_idcardsn)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Member grades and members of the shops.
CREATE TABLE member_grade (
    member_grade_id   INT NOT NULL PRIMARY KEY,
    org_id            INT NOT NULL DEFAULT 0,
    member_grade_name VARCHAR(64) NOT NULL DEFAULT ''
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- functions: eight "1"/"0" flags of allowed uses; status 1 active, 2 expired, 3 deleted.
CREATE TABLE web_member (
    member_id       INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    org_id          INT NOT NULL,
    card_num        VARCHAR(32) NOT NULL DEFAULT '',
    member_num      VARCHAR(32) NOT NULL DEFAULT '',
    pay_password    VARCHAR(64) NOT NULL DEFAULT '',
    entitiy_card    VARCHAR(8) NOT NULL DEFAULT '1',
    member_end_time DATETIME NULL DEFAULT NULL,
    member_grade_id INT NOT NULL DEFAULT 0,
    birth           DATE NULL DEFAULT NULL,
    win_ticket      DOUBLE NOT NULL DEFAULT 0,
    coin            DOUBLE NOT NULL DEFAULT 0,
    bnous_coin      DOUBLE NOT NULL DEFAULT 0,
    integral        DOUBLE NOT NULL DEFAULT 0,
    money           DOUBLE NOT NULL DEFAULT 0,
    bnous_money     DOUBLE NOT NULL DEFAULT 0,
    realname        VARCHAR(64) NOT NULL DEFAULT '',
    sex             VARCHAR(4) NOT NULL DEFAULT '',
    functions       VARCHAR(16) NOT NULL DEFAULT '11111111',
    card_trans_sn   INT NOT NULL DEFAULT 0,
    status          INT NOT NULL DEFAULT 1,
    email           VARCHAR(100) NULL DEFAULT NULL,
    province        VARCHAR(32) NULL DEFAULT NULL,
    city            VARCHAR(32) NULL DEFAULT NULL,
    area            VARCHAR(32) NULL DEFAULT NULL,
    address_detail  VARCHAR(200) NULL DEFAULT NULL,
    phone           VARCHAR(32) NOT NULL DEFAULT '',
    id_card_num     VARCHAR(32) NOT NULL DEFAULT '',
    deleted_at      DATETIME NULL DEFAULT NULL,
    updated_at      DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
    KEY ix_web_member_card (card_num),
    KEY ix_web_member_org (org_id, updated_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE VIEW vw_x_member AS
SELECT m.member_id, m.org_id, m.card_num, m.member_num, m.pay_password, m.updated_at,
       m.entitiy_card, m.member_end_time, m.member_grade_id, m.birth, m.win_ticket,
       m.coin, m.bnous_coin, m.integral, m.money, m.bnous_money, m.realname,
       COALESCE(g.member_grade_name, '') AS member_grade_name, m.sex, m.functions,
       m.card_trans_sn, m.deleted_at, m.status, m.email, m.province, m.city, m.area,
       m.address_detail, m.phone, m.id_card_num
FROM web_member m
LEFT JOIN member_grade g ON g.member_grade_id = m.member_grade_id;

-- Paper and electronic tickets checked by the print terminals.
CREATE TABLE web_ticket (
    id          INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    org_id      INT NOT NULL,
    ticket_code VARCHAR(64) NOT NULL,
    ticket_name VARCHAR(64) NOT NULL DEFAULT '',
    user_name   VARCHAR(64) NOT NULL DEFAULT '',
    valid_from  DATETIME NULL DEFAULT NULL,
    valid_to    DATETIME NULL DEFAULT NULL,
    check_count INT NOT NULL DEFAULT 0,
    checked_at  DATETIME NULL DEFAULT NULL,
    check_way   VARCHAR(16) NULL DEFAULT NULL,
    UNIQUE KEY uk_web_ticket_code (org_id, ticket_code)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Web and POS orders; the columns are in the order the order upload sends them.
CREATE TABLE web_order (
    broker_amount       DECIMAL(12,2) NULL DEFAULT NULL,
    broker_id           VARCHAR(64) NULL DEFAULT NULL,
    broker_type         VARCHAR(16) NULL DEFAULT NULL,
    buyer_card_no       VARCHAR(32) NULL DEFAULT NULL,
    buyer_id            VARCHAR(64) NULL DEFAULT NULL,
    buyer_open_id       VARCHAR(64) NULL DEFAULT NULL,
    delete_status       INT NULL DEFAULT 0,
    delete_time         DATETIME NULL DEFAULT NULL,
    discount_amount     DECIMAL(12,2) NULL DEFAULT NULL,
    discount_desc       VARCHAR(200) NULL DEFAULT NULL,
    exchange_add_time   DATETIME NULL DEFAULT NULL,
    exchange_code       VARCHAR(64) NULL DEFAULT NULL,
    exchanged           INT NULL DEFAULT 0,
    exchanged_no        VARCHAR(64) NULL DEFAULT NULL,
    exchanged_time      DATETIME NULL DEFAULT NULL,
    goods_lists         TEXT NULL,
    iden_id             INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    notify_sendnum      INT NULL DEFAULT 0,
    notify_status       INT NULL DEFAULT 0,
    notify_time         DATETIME NULL DEFAULT NULL,
    order_amount        DECIMAL(12,2) NULL DEFAULT NULL,
    order_create_time   DATETIME NULL DEFAULT NULL,
    order_finished_time DATETIME NULL DEFAULT NULL,
    order_no            VARCHAR(32) NOT NULL,
    order_status        VARCHAR(8) NULL DEFAULT '0',
    order_type          VARCHAR(8) NULL DEFAULT '0',
    pay_amount          DECIMAL(12,2) NULL DEFAULT NULL,
    pay_coupon_amount   DECIMAL(12,2) NULL DEFAULT NULL,
    pay_coupon_desc     VARCHAR(200) NULL DEFAULT NULL,
    pay_order_no        VARCHAR(64) NULL DEFAULT NULL,
    pay_status          VARCHAR(8) NULL DEFAULT '0',
    pay_time            DATETIME NULL DEFAULT NULL,
    pay_type            VARCHAR(16) NULL DEFAULT NULL,
    pos_id              VARCHAR(32) NULL DEFAULT NULL,
    pos_type            VARCHAR(16) NULL DEFAULT NULL,
    qc_type             VARCHAR(16) NULL DEFAULT NULL,
    shop_id             VARCHAR(64) NULL DEFAULT NULL,
    tol_goods_amount    DECIMAL(12,2) NULL DEFAULT NULL,
    tol_goods_coin      DECIMAL(12,2) NULL DEFAULT NULL,
    tol_goods_num       INT NULL DEFAULT NULL,
    tol_goods_score     DECIMAL(12,2) NULL DEFAULT NULL,
    tol_goods_ticket    DECIMAL(12,2) NULL DEFAULT NULL,
    unionid             VARCHAR(64) NULL DEFAULT NULL,
    UNIQUE KEY uk_web_order_no (order_no),
    KEY ix_web_order_pos (order_type, pos_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

DELIMITER //

-- Timed goods of a shop: a goods line of a device is valid inside its time window.
CREATE PROCEDURE sp_timer_Set_device_goods(IN p_org_code VARCHAR(32))
BEGIN
    UPDATE devices_goods_use u
    JOIN a_org_mstr o ON o.org_id = u.org_id
    SET u.is_valid = IF((u.valid_from IS NULL OR u.valid_from <= NOW())
                        AND (u.valid_to IS NULL OR u.valid_to >= NOW()), 1, 0)
    WHERE o.org_code = p_org_code
      AND (u.valid_from IS NOT NULL OR u.valid_to IS NOT NULL);
END //

-- Member price of a goods line at a device: the price of the member's grade when
-- the shop has one, else the device's own price. p_result 0 found, -1 no such goods.
CREATE PROCEDURE dev_get_device_member_price(
    IN p_card_no VARCHAR(32), IN p_device_no VARCHAR(32), IN p_goods_no VARCHAR(32),
    IN p_shop_id INT, OUT p_goods_price DOUBLE, OUT p_goods_coin DOUBLE, OUT p_result INT)
BEGIN
    DECLARE v_grade INT DEFAULT NULL;
    DECLARE v_found INT DEFAULT 0;
    SET p_goods_price = NULL, p_goods_coin = NULL, p_result = -1;
    SELECT COUNT(*), MAX(u.game_money), MAX(u.game_coin1)
      INTO v_found, p_goods_price, p_goods_coin
      FROM devices_goods_use u
      JOIN devices_info d ON d.device_id = u.device_id AND d.org_id = u.org_id
     WHERE u.org_id = p_shop_id AND d.device_no = p_device_no AND u.goods_no = p_goods_no
       AND u.is_valid = 1;
    IF v_found > 0 THEN
        SET p_result = 0;
        SELECT MAX(member_grade_id) INTO v_grade FROM web_member
         WHERE card_num = p_card_no AND org_id = p_shop_id AND deleted_at IS NULL;
        IF v_grade IS NOT NULL THEN
            SELECT COALESCE(MAX(price), p_goods_price), COALESCE(MAX(coin), p_goods_coin)
              INTO p_goods_price, p_goods_coin
              FROM goods_member_price
             WHERE org_id = p_shop_id AND goods_no = p_goods_no AND member_grade_id = v_grade;
        END IF;
    END IF;
END //

-- Member housekeeping of a shop (the timer's member update): members whose term
-- has ended become expired (status 2); p_member_id limits it to one member.
CREATE PROCEDURE sp_web_UpdateMember(IN p_org_code VARCHAR(32), IN p_member_id VARCHAR(32))
BEGIN
    UPDATE web_member m
    JOIN a_org_mstr o ON o.org_id = m.org_id
    SET m.status = 2, m.updated_at = NOW()
    WHERE o.org_code = p_org_code AND m.status = 1
      AND m.member_end_time IS NOT NULL AND m.member_end_time < NOW()
      AND (p_member_id IS NULL OR p_member_id = '' OR m.member_id = p_member_id);
END //

-- Ticket check of the print terminals: one row for a ticket valid now, none otherwise.
CREATE PROCEDURE sp_check_ticketcode(IN p_ticket_code VARCHAR(64), IN p_check_way VARCHAR(16),
                                     IN p_org_id INT)
BEGIN
    UPDATE web_ticket SET check_count = check_count + 1, checked_at = NOW(), check_way = p_check_way
     WHERE org_id = p_org_id AND ticket_code = p_ticket_code
       AND (valid_from IS NULL OR valid_from <= NOW()) AND (valid_to IS NULL OR valid_to >= NOW());
    SELECT user_name, ticket_name,
           DATE_FORMAT(valid_from, '%Y-%m-%d %H:%i:%s') AS valid_from,
           DATE_FORMAT(valid_to, '%Y-%m-%d %H:%i:%s') AS valid_to
      FROM web_ticket
     WHERE org_id = p_org_id AND ticket_code = p_ticket_code
       AND (valid_from IS NULL OR valid_from <= NOW()) AND (valid_to IS NULL OR valid_to >= NOW());
END //

DELIMITER ;

-- ==== device meters ====
-- The meters and the time of a reader's last meter report (command 1, sub-command 1).
ALTER TABLE devices_info_reader
    ADD COLUMN LastTransTime      DATETIME NULL DEFAULT NULL,
    ADD COLUMN MeterRealCoinIN    INT NOT NULL DEFAULT 0,
    ADD COLUMN MeterECoinIN       INT NOT NULL DEFAULT 0,
    ADD COLUMN MeterRealTicketOUT INT NOT NULL DEFAULT 0,
    ADD COLUMN MeterETicketOUT    INT NOT NULL DEFAULT 0,
    ADD COLUMN MeterRealCoinOUT   INT NOT NULL DEFAULT 0,
    ADD COLUMN MeterECoinOUT      INT NOT NULL DEFAULT 0;

-- ==== cloud device tables ====
-- The shop's device tables as the cloud keeps them, replaced by the first-run download.
-- Only the keys are fixed here; the download stores the columns that exist.
CREATE TABLE c_org_dev (
    dev_id   INT NOT NULL PRIMARY KEY,
    org_id   INT NOT NULL,
    dev_code VARCHAR(32) NOT NULL DEFAULT '',
    dev_name VARCHAR(64) NOT NULL DEFAULT '',
    KEY ix_c_org_dev_org (org_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE c_org_dev_reader (
    id        INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    dev_id    INT NOT NULL,
    reader_sn VARCHAR(16) NOT NULL DEFAULT '',
    KEY ix_c_org_dev_reader_dev (dev_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE c_org_dev_goods (
    id       INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    dev_id   INT NOT NULL,
    goods_id INT NOT NULL DEFAULT 0,
    KEY ix_c_org_dev_goods_dev (dev_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE c_org_dev_ticket_cat (
    id     INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    dev_id INT NOT NULL,
    cat_id INT NOT NULL DEFAULT 0,
    KEY ix_c_org_dev_ticket_cat_dev (dev_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ==== cloud members ====
-- Member balances and terms as the cloud pushes them (DevCtrlUpdMember on the cloud queue);
-- an update writes only the columns the message carries.
CREATE TABLE com2_member (
    member_id       INT NOT NULL PRIMARY KEY,
    fee_amt         DECIMAL(12,2) NOT NULL DEFAULT 0,
    coin_qty1       INT NOT NULL DEFAULT 0,
    coin_qty2       INT NOT NULL DEFAULT 0,
    ticket_qty      INT NOT NULL DEFAULT 0,
    ac_qty          INT NOT NULL DEFAULT 0,
    pticket_qty     INT NOT NULL DEFAULT 0,
    fee_cost_price  DECIMAL(12,4) NOT NULL DEFAULT 0,
    coin_cost_price DECIMAL(12,4) NOT NULL DEFAULT 0,
    member_type     VARCHAR(32) NOT NULL DEFAULT '',
    date_fr         VARCHAR(32) NOT NULL DEFAULT '',
    date_to         VARCHAR(32) NOT NULL DEFAULT '',
    member_status   VARCHAR(16) NOT NULL DEFAULT '',
    upd_time        DATETIME NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ==== cloud shop tables ====
-- The other tables of a shop download (groups 1, 3, 4 and 5), copies of the cloud's.
-- As for the device tables, the keys and the columns the centre knows are fixed here.
CREATE TABLE com_dev_type (
    dev_type_id   INT NOT NULL PRIMARY KEY,
    dev_type_code VARCHAR(32) NOT NULL DEFAULT '',
    dev_type_name VARCHAR(64) NOT NULL DEFAULT '',
    ctrl_type     VARCHAR(8) NULL DEFAULT NULL,
    remark        VARCHAR(200) NULL DEFAULT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE com_user (
    user_id     INT NOT NULL PRIMARY KEY,
    org_id      INT NOT NULL DEFAULT 0,
    user_code   VARCHAR(32) NOT NULL DEFAULT '',
    user_name   VARCHAR(64) NOT NULL DEFAULT '',
    user_status INT NULL DEFAULT NULL,
    KEY ix_com_user_org (org_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE com1_member_type (
    member_type_id   INT NOT NULL PRIMARY KEY,
    org_id           INT NOT NULL DEFAULT 0,
    member_type_code VARCHAR(32) NOT NULL DEFAULT '',
    member_type_name VARCHAR(64) NOT NULL DEFAULT '',
    discount_rate    DECIMAL(8,4) NULL DEFAULT NULL,
    KEY ix_com1_member_type_org (org_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE com1_ticket_cat (
    cat_id     INT NOT NULL PRIMARY KEY,
    org_id     INT NOT NULL DEFAULT 0,
    cat_code   VARCHAR(32) NOT NULL DEFAULT '',
    cat_name   VARCHAR(64) NOT NULL DEFAULT '',
    cat_type   INT NULL DEFAULT NULL,
    valid_days INT NULL DEFAULT NULL,
    price      DECIMAL(12,2) NULL DEFAULT NULL,
    KEY ix_com1_ticket_cat_org (org_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE com1_dev_mod (
    mod_id   INT NOT NULL PRIMARY KEY,
    org_id   INT NOT NULL DEFAULT 0,
    mod_code VARCHAR(32) NOT NULL DEFAULT '',
    mod_name VARCHAR(64) NOT NULL DEFAULT '',
    KEY ix_com1_dev_mod_org (org_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE com1_goods (
    goods_id    INT NOT NULL PRIMARY KEY,
    org_id      INT NOT NULL DEFAULT 0,
    goods_no    VARCHAR(32) NOT NULL DEFAULT '',
    goods_name  VARCHAR(64) NOT NULL DEFAULT '',
    goods_desc  VARCHAR(200) NULL DEFAULT NULL,
    goods_sort  INT NULL DEFAULT NULL,
    price_money DECIMAL(12,2) NULL DEFAULT NULL,
    price_coin  DECIMAL(12,2) NULL DEFAULT NULL,
    KEY ix_com1_goods_org (org_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE com1_goods_a1 (
    id       INT NOT NULL PRIMARY KEY,
    org_id   INT NOT NULL DEFAULT 0,
    goods_id INT NOT NULL DEFAULT 0,
    item_id  INT NULL DEFAULT NULL,
    item_qty DECIMAL(12,2) NULL DEFAULT NULL,
    KEY ix_com1_goods_a1_goods (goods_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE com1_goods_a1_price (
    id              INT NOT NULL PRIMARY KEY,
    org_id          INT NOT NULL DEFAULT 0,
    goods_id        INT NOT NULL DEFAULT 0,
    member_type_id  INT NULL DEFAULT NULL,
    price_money     DECIMAL(12,2) NULL DEFAULT NULL,
    price_coin      DECIMAL(12,2) NULL DEFAULT NULL,
    KEY ix_com1_goods_a1_price_goods (goods_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE b_org_goods (
    id          INT NOT NULL PRIMARY KEY,
    org_id      INT NOT NULL DEFAULT 0,
    goods_id    INT NOT NULL DEFAULT 0,
    price_money DECIMAL(12,2) NULL DEFAULT NULL,
    price_coin  DECIMAL(12,2) NULL DEFAULT NULL,
    is_valid    INT NULL DEFAULT NULL,
    KEY ix_b_org_goods_org (org_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE com1_goods_limit (
    id          INT NOT NULL PRIMARY KEY,
    org_id      INT NOT NULL DEFAULT 0,
    goods_id    INT NOT NULL DEFAULT 0,
    limit_type  INT NULL DEFAULT NULL,
    limit_times INT NULL DEFAULT NULL,
    KEY ix_com1_goods_limit_goods (goods_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE com1_goods_timeout (
    id            INT NOT NULL PRIMARY KEY,
    org_id        INT NOT NULL DEFAULT 0,
    goods_id      INT NOT NULL DEFAULT 0,
    free_minutes  INT NULL DEFAULT NULL,
    unit_minutes  INT NULL DEFAULT NULL,
    unit_amount   DECIMAL(12,2) NULL DEFAULT NULL,
    KEY ix_com1_goods_timeout_goods (goods_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE com1_goods_timeout_holiday (
    id           INT NOT NULL PRIMARY KEY,
    org_id       INT NOT NULL DEFAULT 0,
    goods_id     INT NOT NULL DEFAULT 0,
    holiday_date DATE NULL DEFAULT NULL,
    unit_amount  DECIMAL(12,2) NULL DEFAULT NULL,
    KEY ix_com1_goods_timeout_holiday_goods (goods_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Bookings the cloud may have made although the device was told they failed: the post
-- timed out (or broke off) after it was sent. No call of the cloud asks about or cancels
-- a booking by its transaction numbers, so the centre records each one here (and in its
-- run log) for the operator to settle with the cloud; settled is the operator's mark.
-- The centre creates the table when it is missing.
CREATE TABLE IF NOT EXISTS devices_unsettled_booking (
    id            INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    org_id        INT NOT NULL DEFAULT 0,
    operation     VARCHAR(32) NOT NULL DEFAULT '',
    reader_id     INT NOT NULL DEFAULT 0,
    reader_no     VARCHAR(64) NOT NULL DEFAULT '',
    device_no     VARCHAR(64) NOT NULL DEFAULT '',
    card_no       VARCHAR(64) NOT NULL DEFAULT '',
    trans_sort    VARCHAR(32) NOT NULL DEFAULT '',
    record_sort   VARCHAR(32) NOT NULL DEFAULT '',
    num           INT NOT NULL DEFAULT 0,
    amount        DOUBLE NOT NULL DEFAULT 0,
    dev_trans_sn  INT NOT NULL DEFAULT 0,
    card_trans_sn INT NOT NULL DEFAULT 0,
    v_datime      BIGINT NOT NULL DEFAULT 0,
    failure       VARCHAR(255) NOT NULL DEFAULT '',
    settled       TINYINT NOT NULL DEFAULT 0,
    created_at    DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
    KEY ix_devices_unsettled_booking_open (org_id, settled)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
