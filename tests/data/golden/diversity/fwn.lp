Maximize
 +1 y0 +2 y1 +3 y2
Subject to
y0 -x0 <= 0
y0 -x1 -x2 <= 0
y1 -x1 <= 0
y1 -x0 -x2 <= 0
y2 -x2 <= 0
y2 -x0 -x1 <= 0
x0 + x1 + x2 <= 2
x0 >= 1
1 x0 - 0.5 x1 >= 0
1 x1 - 0.5 x2 >= 0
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
