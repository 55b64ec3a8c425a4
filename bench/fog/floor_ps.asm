// The floor of a full-screen fog pass: the least a pixel shader that reads the
// scene's depth and writes a blended colour can do (6 instructions). The GPU
// bench measures the fog pass against it.
ps_4_0
.input  SV_Position 0 v0.xyzw float position
.output SV_Target   0 o0.xyzw float none
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb0[7], immediateIndexed
dcl_resource_texture2d (float,float,float,float) t0
dcl_input_ps_siv linear noperspective v0.xy, position
dcl_output o0.xyzw
dcl_temps 1
// The texel under the pixel (the depth is the viewport's size here); its depth as alpha.
ftou r0.xy, v0.xyxx
mov r0.zw, l(0, 0, 0, 0)
ld r0.x, r0.xyzw, t0.xyzw
mov o0.xyz, cb0[5].xyzx
mov o0.w, r0.x
ret
