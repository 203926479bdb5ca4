; The same lens in a cylindrical array of 2001 x 501 nodes (1 M): x is the axis, y the radius.
; The refine benchmark's cylindrical case.
Array = Cylindrical
Nodes = 2001, 501
GridStep [mm] = 0.05
Xmin = Neumann
Xmax = Neumann
Electrode = 1
   Title = Entrance tube
   Voltage [V] = 0
   Tube = -1, 0, 0, 32.5, 0, 0, 8, 9.5
end
Electrode = 2
   Title = Middle tube
   Voltage [V] = 1000
   Tube = 35.25, 0, 0, 64.75, 0, 0, 8, 9.5
end
Electrode = 3
   Title = Exit tube
   Voltage [V] = 0
   Tube = 67.5, 0, 0, 101, 0, 0, 8, 9.5
end
