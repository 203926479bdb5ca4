; A three-tube einzel lens along z in a 3D array of 201 x 201 x 201 nodes (8.1 M); the x and y
; mirrors make it a quarter of the lens. The refine benchmark's 3D case.
Array = Planar3D
Nodes = 201, 201, 201
GridStep [mm] = 0.1
Mirror = x y
Zmin = Neumann
Zmax = Neumann
Electrode = 1
   Title = Entrance tube
   Voltage [V] = 0
   Tube = 0, 0, -1, 0, 0, 6.5, 8, 9.5
end
Electrode = 2
   Title = Middle tube
   Voltage [V] = 1000
   Tube = 0, 0, 7.05, 0, 0, 12.95, 8, 9.5
end
Electrode = 3
   Title = Exit tube
   Voltage [V] = 0
   Tube = 0, 0, 13.5, 0, 0, 21, 8, 9.5
end
