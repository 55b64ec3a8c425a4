// Depth-limit pixel shader: the view depth at which the pixel's view ray leaves
// the sphere of radius range_m around the character, in the depth texture's
// units; 0 when the ray misses the sphere or leaves it behind the eye.
//
// cb0[0] camera_position, depth_scale   cb0[1] right, tan_half_x
// cb0[2] up, tan_half_y                 cb0[3] forward, range_m
// cb0[4] centre (xyz)                   cb0[6] viewport_size (xy)
ps_4_0
.input  SV_Position 0 v0.xyzw float position
.output SV_Target   0 o0.x    float none
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb0[7], immediateIndexed
dcl_input_ps_siv linear noperspective v0.xy, position
dcl_output o0.x
dcl_temps 3

// View ray. uv = pos / viewport_size; ndc = (2 uv.x - 1, 1 - 2 uv.y);
// ray = forward + ndc.x tan_half_x right + ndc.y tan_half_y up (r1.xyz).
div r0.xy, v0.xyxx, cb0[6].xyxx
mad r0.xy, r0.xyxx, l(2.0, -2.0, 0.0, 0.0), l(-1.0, 1.0, 0.0, 0.0)
mul r0.x, r0.x, cb0[1].w
mul r0.y, r0.y, cb0[2].w
mad r1.xyz, r0.xxxx, cb0[1].xyzx, cb0[3].xyzx
mad r1.xyz, r0.yyyy, cb0[2].xyzx, r1.xyzx

// Exit of the sphere |camera + t ray - centre| = R, R = range_m, with the half
// coefficient h = b/2 (the same roots as b^2 - 4ac, scaled by exact powers of 2):
// oc = camera - centre; a = ray.ray; h = oc.ray; c = oc.oc - R^2;
// disc/4 = h^2 - a c; t = (-h + sqrt(disc/4)) / a.
add r2.xyz, cb0[0].xyzx, -cb0[4].xyzx
dp3 r0.x, r1.xyzx, r1.xyzx
dp3 r0.y, r2.xyzx, r1.xyzx
dp3 r0.z, r2.xyzx, r2.xyzx
mad r0.z, -cb0[3].w, cb0[3].w, r0.z
mul r0.z, r0.x, r0.z
mad r0.z, r0.y, r0.y, -r0.z
sqrt r0.w, r0.z
add r0.w, r0.w, -r0.y
div r0.w, r0.w, r0.x
// t = max(t, 0); t = 0 when disc < 0 (the ray misses)
max r0.w, r0.w, l(0.0)
lt r0.z, r0.z, l(0.0)
movc r0.w, r0.z, l(0), r0.w

// Output t / depth_scale.
div o0.x, r0.w, cb0[0].w
ret
