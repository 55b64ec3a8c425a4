// Full-screen vertex shader: one triangle (-1,-1), (3,-1), (-1,3) in clip
// space, made from the vertex index alone, that covers the whole viewport.
//   x = id == 1 ? 3 : -1,  y = id == 2 ? 3 : -1,  position = (x, y, 0, 1)
vs_4_0
.input  SV_VertexID 0 v0.x    uint  vertex_id
.output SV_Position 0 o0.xyzw float position
dcl_globalFlags refactoringAllowed
dcl_input_sgv v0.x, vertex_id
dcl_output_siv o0.xyzw, position
dcl_temps 1
// r0.x = (id == 1), r0.y = (id == 2), as all-ones masks
ieq r0.xy, v0.xxxx, l(1, 2, 0, 0)
movc o0.xy, r0.xyxx, l(3.0, 3.0, 0, 0), l(-1.0, -1.0, 0, 0)
mov o0.zw, l(0, 0, 0, 1.0)
ret
