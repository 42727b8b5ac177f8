-- Members of the demo shop (org_id 1001, see seed.sql) as the print database knows them.
SET NAMES utf8mb4;

INSERT INTO com_member (member_id, org_id, card_no, member_name, phone) VALUES
    (50001, 1001, '2000000101', '张小明', '13800000101'),
    (50002, 1001, '2000000102', '李华',   '13800000102'),
    (50003, 1001, '1000000103', '王芳',   '13800000103');
