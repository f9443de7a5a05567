Maximize
 +1 x0 +2 x1 +1.5 x2 +3 x3 +0.5 x4
Subject to
1 x0 +1 x1 +1 x2 +1 x3 +1 x4 <= 4
Bounds
0 <= x0 <= 1
0 <= x1 <= 1
0 <= x2 <= 1
0 <= x3 <= 1
0 <= x4 <= 1
