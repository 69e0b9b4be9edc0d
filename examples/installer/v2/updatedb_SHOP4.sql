/* version 4: a price change and a first order */
/*!S
UPDATE PRODUCT SET PRICE = 3.40 WHERE ID = 1
INSERT INTO ORDERS (ID, PRODUCT_ID, QUANTITY) VALUES (1, 1, 3)
