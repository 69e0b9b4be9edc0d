/* version 2: the first products; filled in the script after the one that created the table */
/*!S
INSERT INTO PRODUCT (ID, NAME, PRICE) VALUES (1, 'Tea', 3.20)
INSERT INTO PRODUCT (ID, NAME, PRICE) VALUES (2, 'Coffee', 4.10)
