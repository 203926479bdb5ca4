; A Paul trap of real electrodes: the ring r² − 2z² = r0² and the end caps 2z² − r² = r0²
; (r0 = 5 mm, z0 = r0/√2), truncated at 9 mm and 7 mm radius, with 1.2 mm holes in the end caps
; for ions in and out. One octant by three mirror planes; the outer faces are a grounded box.
;   morvik-cli refine examples/paul-trap-electrodes/trap.geo
Array = Planar3D
Nodes = 101, 101, 81          ; 10 x 10 x 8 mm
GridStep [mm] = 0.1
Mirror = x y z
Faces = Grounded
Electrode = 1
   Title = Ring
   Voltage [V] = 600
   Hyperboloid = Ring, 0, 0, 0, 0, 0, 1, 5, 3.5355339, 9, 4.5
end
Electrode = 2
   Title = End caps
   Voltage [V] = 0
   Hyperboloid = Caps, 0, 0, 0, 0, 0, 1, 5, 3.5355339, 7, 7.5
   Subtract = Cylinder, 0, 0, -8, 0, 0, 8, 0.6
end
