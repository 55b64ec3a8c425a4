// The fog pixel shader's previous form, kept for the test that holds the
// shipped one to it bit for bit: every pixel ran the whole program.
// Fog pixel shader: the fog's coverage from the scene's depth and the
// character's distance, coloured by the chosen colour and a drifting mist.
//
// cb0[0] camera_position, depth_scale   cb0[1] right, tan_half_x
// cb0[2] up, tan_half_y                 cb0[3] forward, range_m
// cb0[4] centre, edge_m                 cb0[5] colour
// cb0[6] viewport_size, mist, time_s    t0 the scene's depth (first channel)
ps_4_0
.input  SV_Position 0 v0.xyzw float position
.output SV_Target   0 o0.xyzw float none
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb0[7], immediateIndexed
dcl_resource_texture2d (float,float,float,float) t0
dcl_input_ps_siv linear noperspective v0.xy, position
dcl_output o0.xyzw
dcl_temps 11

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

// ---- Mist position: t = exit of the sphere of radius outer (r3.x), with the
// half coefficient h = b/2 (the same roots as b^2 - 4ac, scaled by powers of 2):
// a = ray.ray; h = oc.ray; c = oc.oc - R^2; disc/4 = h^2 - a c;
// t = max((-h + sqrt(disc/4)) / a, 0), and 0 when disc < 0. t in r0.w.
dp3 r0.x, r1.xyzx, r1.xyzx
dp3 r0.y, r2.xyzx, r1.xyzx
dp3 r0.z, r2.xyzx, r2.xyzx
mad r0.z, -r3.x, r3.x, r0.z
mul r0.z, r0.x, r0.z
mad r0.z, r0.y, r0.y, -r0.z
sqrt r0.w, r0.z
add r0.w, r0.w, -r0.y
div r0.w, r0.w, r0.x
max r0.w, r0.w, l(0.0)
lt r0.z, r0.z, l(0.0)
movc r0.w, r0.z, l(0), r0.w

// P = camera + t ray; q = 0.25 P + (0.15 time_s, 0, 0.105 time_s)
mad r2.xyz, r0.wwww, r1.xyzx, cb0[0].xyzx
mul r1.xyz, cb0[6].wwww, l(0.15, 0.0, 0.105, 0.0)
mad r1.xyz, r2.xyzx, l(0.25, 0.25, 0.25, 0.0), r1.xyzx

// ---- Two value-noise evaluations, A at q and B at 2.3 q, computed side by side.
// Lanes: r1 = (qA.x, qA.y, qA.z, qB.z), r2.xy = (qB.x, qB.y).
mul r1.w, r1.z, l(2.3)
mul r2.xy, r1.xyxx, l(2.3, 2.3, 0.0, 0.0)
// i = floor(q) (r3, r4.xy); f = q - i; u = f f (3 - 2 f) (r1 = uA.xyz, uB.z; r2.xy = uB.xy)
round_ni r3.xyzw, r1.xyzw
round_ni r4.xy, r2.xyxx
add r1.xyzw, r1.xyzw, -r3.xyzw
add r2.xy, r2.xyxx, -r4.xyxx
mad r5.xyzw, r1.xyzw, l(-2.0, -2.0, -2.0, -2.0), l(3.0, 3.0, 3.0, 3.0)
mul r1.xyzw, r1.xyzw, r1.xyzw
mul r1.xyzw, r1.xyzw, r5.xyzw
mad r5.xy, r2.xyxx, l(-2.0, -2.0, 0.0, 0.0), l(3.0, 3.0, 0.0, 0.0)
mul r2.xy, r2.xyxx, r2.xyxx
mul r2.xy, r2.xyxx, r5.xyxx

// hash(c) = frac(h.x h.y h.z (h.x + h.y + h.z)) with h = 17 frac(c 0.3183099 + 0.1):
// h is per component, so each axis needs it only for its two lattice
// coordinates i and i + 1. r5 = A (x, x+1, y, y+1); r6 = B (x, x+1, y, y+1);
// r7 = (A z, A z+1, B z, B z+1); then each turned into h.
add r5.xyzw, r3.xxyy, l(0.0, 1.0, 0.0, 1.0)
add r6.xyzw, r4.xxyy, l(0.0, 1.0, 0.0, 1.0)
add r7.xyzw, r3.zzww, l(0.0, 1.0, 0.0, 1.0)
mad r5.xyzw, r5.xyzw, l(0.3183099, 0.3183099, 0.3183099, 0.3183099), l(0.1, 0.1, 0.1, 0.1)
mad r6.xyzw, r6.xyzw, l(0.3183099, 0.3183099, 0.3183099, 0.3183099), l(0.1, 0.1, 0.1, 0.1)
mad r7.xyzw, r7.xyzw, l(0.3183099, 0.3183099, 0.3183099, 0.3183099), l(0.1, 0.1, 0.1, 0.1)
frc r5.xyzw, r5.xyzw
frc r6.xyzw, r6.xyzw
frc r7.xyzw, r7.xyzw
mul r5.xyzw, r5.xyzw, l(17.0, 17.0, 17.0, 17.0)
mul r6.xyzw, r6.xyzw, l(17.0, 17.0, 17.0, 17.0)
mul r7.xyzw, r7.xyzw, l(17.0, 17.0, 17.0, 17.0)

// A's eight corner hashes. Lanes are the corners (dx, dy) = (0,0), (1,0), (0,1), (1,1):
// r3 = h.x h.y and r4 = h.x + h.y, shared by dz = 0 (r8) and dz = 1 (r3).
mul r3.xyzw, r5.xyxy, r5.zzww
add r4.xyzw, r5.xyxy, r5.zzww
mul r8.xyzw, r3.xyzw, r7.xxxx
add r9.xyzw, r4.xyzw, r7.xxxx
mul r8.xyzw, r8.xyzw, r9.xyzw
frc r8.xyzw, r8.xyzw
mul r3.xyzw, r3.xyzw, r7.yyyy
add r4.xyzw, r4.xyzw, r7.yyyy
mul r3.xyzw, r3.xyzw, r4.xyzw
frc r3.xyzw, r3.xyzw
// along x with weight uA.x: a + u (b - a) for the pairs (dy, dz) = (0,0), (1,0), (0,1), (1,1) -> r4
add r4.xy, r8.ywyy, -r8.xzxx
add r4.zw, r3.xxyw, -r3.xxxz
mad r4.xy, r4.xyxx, r1.xxxx, r8.xzxx
mad r4.zw, r4.xxzw, r1.xxxx, r3.xxxz

// B's eight corner hashes, the same way (r9 for dz = 0, r3 for dz = 1), then along x with uB.x -> r8
mul r3.xyzw, r6.xyxy, r6.zzww
add r8.xyzw, r6.xyxy, r6.zzww
mul r9.xyzw, r3.xyzw, r7.zzzz
add r10.xyzw, r8.xyzw, r7.zzzz
mul r9.xyzw, r9.xyzw, r10.xyzw
frc r9.xyzw, r9.xyzw
mul r3.xyzw, r3.xyzw, r7.wwww
add r8.xyzw, r8.xyzw, r7.wwww
mul r3.xyzw, r3.xyzw, r8.xyzw
frc r3.xyzw, r3.xyzw
add r8.xy, r9.ywyy, -r9.xzxx
add r8.zw, r3.xxyw, -r3.xxxz
mad r8.xy, r8.xyxx, r2.xxxx, r9.xzxx
mad r8.zw, r8.xxzw, r2.xxxx, r3.xxxz

// along y (uA.y, uB.y): r3 = (A dz=0, B dz=0, A dz=1, B dz=1)
add r3.xz, r4.yyww, -r4.xxzz
add r3.yw, r8.yyww, -r8.xxzz
mad r3.xz, r3.xxzx, r1.yyyy, r4.xxzx
mad r3.yw, r3.xyxw, r2.yyyy, r8.xxxz
// along z (uA.z, uB.z): r4.xy = (noise(q), noise(2.3 q))
add r4.xy, r3.zwzz, -r3.xyxx
mad r4.xy, r4.xyxx, r1.zwzz, r3.xyxx
// n = 0.65 noise(q) + 0.35 noise(2.3 q)
dp2 r4.x, r4.xyxx, l(0.65, 0.35, 0.0, 0.0)

// ---- Shade and output. n - 0.5 is taken as 0 when t = 0 (no exit point: n = 0.5);
// shade = 1 + 2 mist (n - 0.5); colour = cb0[5] * shade.
add r4.x, r4.x, l(-0.5)
lt r0.w, l(0.0), r0.w
and r4.x, r4.x, r0.w
mul r4.y, cb0[6].z, l(2.0)
mad r4.x, r4.y, r4.x, l(1.0)
mul o0.xyz, cb0[5].xyzx, r4.xxxx
ret
