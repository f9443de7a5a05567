Maximize
1 y0 + 2 y1 + 3 y2
Subject To
c0: x0 + x1 + x2 <= 2
c1: x0 - x1 >= 0
c2: x1 - x2 >= 0
c3: x1 + x2 - y0 >= 0
c4: x0 - y0 >= 0
c5: x1 - y1 >= 0
c6: x0 + x2 - y1 >= 0
c7: x2 - y2 >= 0
c8: x0 + x1 - y2 >= 0
Bounds
0 <= x0 <= 1
0 <= x1 <= 1
0 <= x2 <= 1
0 <= y0 <= 1
0 <= y1 <= 1
0 <= y2 <= 1
Generals
x0 x1 x2 y0 y1 y2 
End
