; Three coaxial tubes: inner radius 8 mm, 2 mm gaps, 100 mm long. Refined into lens.pa (every
; tube at its voltage), lens.pa1 (the middle tube at 1 V) and lens.pa2 (the outer tubes at 1 V):
;   morvik-cli refine examples/einzel-lens/lens.geo
Array = Cylindrical          ; x is the axis, y the radius
Nodes = 401, 41              ; 100 mm long, 10 mm radius
GridStep [mm] = 0.25
Xmin = Neumann               ; the open ends: no field across them
Xmax = Neumann
Ymax = Neumann               ; the gaps' outer edge
Electrode = 1
   Title = Middle tube
   Voltage [V] = 60
   Tube = 37, 0, 0, 63, 0, 0, 8, 10
end
Electrode = 2
   Title = Outer tubes
   Voltage [V] = 0
   Tube = -1, 0, 0, 35, 0, 0, 8, 10
   Tube = 65, 0, 0, 101, 0, 0, 8, 10
end
