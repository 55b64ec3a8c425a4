// Fog pixel shader without mist, which the pass draws when mist is 0: the
// fog's coverage as fog_ps.asm works it out, in the chosen colour. With mist 0
// the shade is exactly 1 whatever the noise, so the noise is left out; every
// texel keeps the bits the mist's shader gives. No branch: software renderers
// run both sides of one, and nothing is left to skip but a few instructions.
//
// cb0[0] camera_position, depth_scale   cb0[1] right, tan_half_x
// cb0[2] up, tan_half_y                 cb0[3] forward, range_m
// cb0[4] centre, edge_m                 cb0[5] colour
// cb0[6] viewport_size                  t0 the scene's depth (first channel)
ps_4_0
.input  SV_Position 0 v0.xyzw float position
.output SV_Target   0 o0.xyzw float none
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb0[7], immediateIndexed
dcl_resource_texture2d (float,float,float,float) t0
dcl_input_ps_siv linear noperspective v0.xy, position
dcl_output o0.xyzw
dcl_temps 4

// ---- View ray (r1.xyz). uv = pos / viewport_size; ndc = (2 uv.x - 1, 1 - 2 uv.y);
// ray = forward + ndc.x tan_half_x right + ndc.y tan_half_y up.
div r0.xy, v0.xyxx, cb0[6].xyxx
mad r0.xy, r0.xyxx, l(2.0, -2.0, 0.0, 0.0), l(-1.0, 1.0, 0.0, 0.0)
mul r0.x, r0.x, cb0[1].w
mul r0.y, r0.y, cb0[2].w
mad r1.xyz, r0.xxxx, cb0[1].xyzx, cb0[3].xyzx
mad r1.xyz, r0.yyyy, cb0[2].xyzx, r1.xyzx

// ---- Depth. texel = trunc(size of mip 0 * pos / viewport_size); the stored
// value is the first channel of that texel at mip 0.
resinfo_uint r0.xy, l(0), t0.xyzw
utof r0.xy, r0.xyxx
mul r0.xy, r0.xyxx, v0.xyxx
div r0.xy, r0.xyxx, cb0[6].xyxx
ftou r0.xy, r0.xyxx
mov r0.zw, l(0, 0, 0, 0)
ld r0.x, r0.xyzw, t0.xyzw

// ---- Distance. z = stored * depth_scale; S = camera + z ray;
// d = |S - centre| = |oc + z ray| with oc = camera - centre (r2.xyz, kept for
// the sphere below). d in r0.x.
mul r0.x, r0.x, cb0[0].w
add r2.xyz, cb0[0].xyzx, -cb0[4].xyzx
mad r0.yzw, r0.xxxx, r1.xxyz, r2.xxyz
dp3 r0.y, r0.yzwy, r0.yzwy
sqrt r0.x, r0.y

// ---- Coverage. outer = range + edge/2 (r3.x); inner = max(range - edge/2, 0) (r3.y).
mad r3.xy, cb0[4].wwww, l(0.5, -0.5, 0.0, 0.0), cb0[3].wwww
max r3.y, r3.y, l(0.0)
// band: s = sat((d - inner) * (1 / (outer - inner))); alpha = s^2 (3 - 2 s)
add r3.z, r3.x, -r3.y
div r3.z, l(1.0), r3.z
add r3.w, r0.x, -r3.y
mul_sat r3.z, r3.w, r3.z
mad r3.w, r3.z, l(-2.0), l(3.0)
mul r3.z, r3.z, r3.z
mul r3.z, r3.z, r3.w
// no band (inner >= outer, e.g. an edge of 0): alpha = d >= range ? 1 : 0
ge r0.x, r0.x, cb0[3].w
and r0.x, r0.x, l(0x3f800000)
lt r3.w, r3.y, r3.x
movc o0.w, r3.w, r3.z, r0.x

// ---- Output: shade = 1 + 2 mist (n - 0.5) is exactly 1 with mist 0 (n is
// finite), so colour = cb0[5] * 1, as the mist's shader would give.
mul o0.xyz, cb0[5].xyzx, l(1.0, 1.0, 1.0, 0.0)
ret
