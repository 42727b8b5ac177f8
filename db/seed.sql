-- Demo data for tests and for trying the centre out: one shop (org_id 1001, shop
-- code "HZ010001") with a handful of devices of different kinds, goods, members
-- and the shop's basic parameters. Tests that need data of their own use other
-- org ids (9000 and up) and clean up after themselves.

SET NAMES utf8mb4;

INSERT INTO a_org_mstr (org_id, org_pid, org_topid, org_level, org_code, org_cname, org_ename,
                        org_uuid, org_tel) VALUES
    (1000, 0, 1000, 1, 'HZ010000', '演示集团', 'Demo Group', 'a3f1c0de-0000-4000-8000-000000001000', '0571-88880000'),
    (1001, 1000, 1000, 2, 'HZ010001', '演示乐园一店', 'Demo Park 1', 'a3f1c0de-0000-4000-8000-000000001001', '0571-88880001');

INSERT INTO devices_class (device_class_id, device_class_no, device_class_name) VALUES
    (1, 'game',       '游戏机'),
    (2, 'giftmach',   '礼品机'),
    (3, 'sellcoin',   '售币机'),
    (4, 'saveticket', '存票机'),
    (5, 'playarea',   '游乐区'),
    (6, 'bigride',    '大型设备');

-- Devices of shop 1001; device 6 (the exit) stands inside the play area of device 5.
INSERT INTO devices_info (device_id, org_id, device_no, device_name, device_class_id,
                          price1, price2, price3, main_device_id, main_limit_times,
                          group_split_time, remark) VALUES
    (1, 1001, 'D001', '赛车A',     1, 2, 1.5, 5, 0, 0, 1, '一楼'),
    (2, 1001, 'D002', '推币机',    1, 1, 1,   2, 0, 0, 1, '一楼'),
    (3, 1001, 'D003', '娃娃机',    2, 2, 2,   5, 0, 0, 1, '二楼'),
    (4, 1001, 'D004', '自助售币机', 3, 0, 0,  10, 0, 0, 1, '入口'),
    (5, 1001, 'D005', '淘气堡入口', 5, 30, 25, 30, 0, 0, 2, '淘气堡'),
    (6, 1001, 'D006', '淘气堡出口', 5, 0, 0,   0, 0, 0, 2, '淘气堡'),
    (7, 1001, 'D007', '存票机',    4, 0, 0,   0, 0, 0, 1, '服务台');

-- One reader per device; reader_sn is the serial in the frames (8 hex digits).
INSERT INTO devices_info_reader (id, org_id, device_id, reader_no, reader_sn, short_no,
                                 reader_name, reader_ipaddr, ctrl_type, auto_credit,
                                 df_lang, in_coin_speed, out_ticket_speed, welcome_str,
                                 btn2_enable, btn2_bonus) VALUES
    (101, 1001, 1, 'R001', '1A2B3C01', '01', '赛车A读卡器',   '9999', 'T', 0, 'zh-CN', 40, 20, '欢迎光临', 0, 0),
    (102, 1001, 2, 'R002', '1A2B3C02', '02', '推币机读卡器',  '000',  'C', 0, 'zh-CN', 40, 20, '', 1, 2),
    (103, 1001, 3, 'R003', '1A2B3C03', '03', '娃娃机读卡器',  '9999', 'I', 0, 'en',    40, 20, '', 0, 0),
    (104, 1001, 4, 'R004', '1A2B3C04', '',   '售币机',       '999',  'C', 0, '',      40, 20, '', 0, 0),
    (105, 1001, 5, 'R005', '1A2B3C05', '05', '淘气堡入口闸机', '9999', 'G', 1, 'zh-CN', 40, 20, '', 0, 0),
    (106, 1001, 6, 'R006', '1A2B3C06', '06', '淘气堡出口闸机', '9999', 'E', 0, 'zh-CN', 40, 20, '', 0, 0),
    (107, 1001, 7, 'R007', '1A2B3C07', '07', '存票机',       '9999', 'T', 0, 'zh-TW', 40, 20, '', 0, 0);
UPDATE devices_info SET main_device_id = 5 WHERE device_id = 6;

INSERT INTO goods_info (goods_id, org_id, goods_no, goods_name, goods_desc, price_money, price_coin) VALUES
    (201, 1001, 'G201', '淘气堡1小时', '儿童游乐一小时', 30, 15),
    (202, 1001, 'G202', '淘气堡2小时', '儿童游乐两小时', 50, 25),
    (203, 1001, 'G203', '亲子套票',    '一大一小',       60, 30);

-- Goods list A of the entry gate, with the gate's own prices.
INSERT INTO devices_goods (org_id, device_id, goods_id, money, coin) VALUES
    (1001, 5, 201, 30, 15),
    (1001, 5, 202, 50, 25),
    (1001, 5, 203, 55, 28);

-- Goods list B of the entry gate (goods_sort 7); the evening ticket has a window.
INSERT INTO devices_goods_use (org_id, device_id, goods_id, goods_no, goods_name, goods_sort,
                               game_money, game_coin1, order_no, is_valid, valid_from, valid_to) VALUES
    (1001, 5, 201, 'G201', '淘气堡1小时', 7, 30, 15, 1, 1, NULL, NULL),
    (1001, 5, 202, 'G202', '淘气堡2小时', 7, 50, 25, 2, 1, NULL, NULL),
    (1001, 5, 203, 'G203', '夜场票',      7, 40, 20, 3, 1,
        CONCAT(CURDATE(), ' 18:00:00'), CONCAT(CURDATE(), ' 22:00:00'));

INSERT INTO member_grade (member_grade_id, org_id, member_grade_name) VALUES
    (1, 1001, '普通会员'),
    (2, 1001, '金卡会员');

INSERT INTO goods_member_price (org_id, goods_no, member_grade_id, price, coin) VALUES
    (1001, 'G201', 2, 25, 12);

INSERT INTO web_member (member_id, org_id, card_num, member_num, member_grade_id, birth,
                        win_ticket, coin, bnous_coin, money, realname, sex, phone,
                        member_end_time) VALUES
    (50001, 1001, '2000000101', 'M0001', 1, '2012-05-01', 120, 50, 10, 20, '张小明', '1', '13800000101', '2030-12-31 23:59:59'),
    (50002, 1001, '2000000102', 'M0002', 2, '2015-09-12', 0,   200, 0, 100, '李华',  '0', '13800000102', '2030-12-31 23:59:59'),
    (50003, 1001, '1000000103', 'M0003', 1, NULL,         5,   0,   0, 0,   '王芳',  '0', '13800000103', '2020-01-01 00:00:00');

-- An identity card already mapped to member 50001's card.
INSERT INTO com2_card_sn (org_code, member_id, member_no, member_cardno, member_checksum,
                          member_idcardsn, entitiy_card) VALUES
    ('HZ010001', '2000000101', '2000000101', '2000000101', '8888', '8A7B6C5D', 1);

INSERT INTO web_ticket (org_id, ticket_code, ticket_name, user_name, valid_from, valid_to) VALUES
    (1001, '3000000001', '淘气堡1小时', '', CONCAT(CURDATE(), ' 00:00:00'), CONCAT(CURDATE(), ' 23:59:59'));

-- Basic parameters of shop 1001.
INSERT INTO system_params (param_name, param_type, value_string, value_int, value_float,
                           value_date, value_string2, org_id) VALUES
    ('Master_no',           'C', 'HZ010001', 0, 0, NULL, NULL, 1001),
    ('Master_name',         'C', '演示乐园一店', 0, 0, NULL, NULL, 1001),
    ('Company_name',        'C', '演示乐园', 0, 0, NULL, '电话0571-88880001', 1001),
    ('CustomerKey',         'C', '12345678', 0, 0, NULL, '10000001', 1001),
    ('CustomerShopKey',     'C', '', 0, 0, NULL, '0001', 1001),
    ('CustomerCreditKey',   'C', '', 0, 0, NULL, 'A001B002C0D0E0F01234', 1001),
    ('DevCtrlUseVersion1',  'N', NULL, 0, 0, NULL, NULL, 1001),
    ('face_recognition_rate', 'N', NULL, 85, 0, NULL, NULL, 1001),
    ('BarcodeDownload',     'N', NULL, 1, 12, NULL, NULL, 1001),
    ('Coin_Price',          'N', NULL, 0, 1, NULL, NULL, 1001),
    ('MachineUpdate',       'N', NULL, 0, 0, NULL, NULL, 1001);

-- ==== login ====
-- The demo shop as a seller, so that the login can bind it by its number "HZ010001".
INSERT INTO seller_info (org_id, org_pid, org_topid, org_level, prefix, seller_num, name, seller_key) VALUES
    (1001, 1000, 1000, 2, 'HZ010001', 'HZ010001', '演示乐园一店', 'a3f1c0de-0000-4000-8000-000000001001');

-- ==== device service ====
-- Web addresses the devices fetch over the service channel; both longer than one 32-character half.
INSERT INTO system_params (param_name, param_type, value_string, value_int, value_float,
                           value_date, value_string2, org_id) VALUES
    ('master_web_barcard',  'C', '', 0, 0, NULL, 'http://hzn.example/card/HZ010001/%ID%/member', 1001),
    ('master_web_OrderPay', 'C', '', 0, 0, NULL, 'http://hzn.example/pay?dev=%id%&shop=HZ010001&from=dev', 1001);
-- Balance labels of the card readers' replies.
INSERT INTO system_params (param_name, param_type, value_string, value_int, value_float,
                           value_date, value_string2, org_id) VALUES
    ('DisplayNameBal1', 'C', '代币', 0, 0, NULL, NULL, 1001),
    ('DisplayNameBal2', 'C', '赠币', 0, 0, NULL, NULL, 1001),
    ('DisplayNameBal3', 'C', '门票', 0, 0, NULL, NULL, 1001),
    ('DisplayNameBal5', 'C', '次数', 0, 0, NULL, NULL, 1001);
