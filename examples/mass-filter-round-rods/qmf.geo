; A quadrupole mass filter of round rods, r = 1.1468 r0 (r0 = 4 mm), in a grounded square can
; 2 x 14 mm wide. The rods are along z and the array is planar 2D; the x and y mirrors make it a
; quarter. The x rods are at +1 V and the y rods at -1 V, so qmf.pa is the potential per volt of
; rod voltage, as the ideal quadrupole (x² − y²)/r0² of the mass-filter example.
;   morvik-cli refine examples/mass-filter-round-rods/qmf.geo
Array = Planar2D
Nodes = 281, 281             ; 14 x 14 mm
GridStep [mm] = 0.05
Mirror = x y
Faces = Grounded
Electrode = 1
   Title = x rods
   Voltage [V] = 1
   Rod = z, 0, 0, -1, 1, 0, 4, 4.5872
end
Electrode = 2
   Title = y rods
   Voltage [V] = -1
   Rod = z, 0, 0, -1, 1, 90, 4, 4.5872
end
