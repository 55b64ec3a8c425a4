// The sandbox game's names and marks functions: real x64 code (Windows x64
// calling convention) whose first bytes are exactly the bytes that the addon's
// signatures look for, so that the scanner finds them in this program's file.
//
// Each body is the signature's byte pattern emitted cell by cell; the pattern's
// wildcard fields hold what this code needs (rel32 targets, displacements).
// After the pattern comes an epilogue of our own. Nothing jumps back into the
// first instructions, so a hook's trampoline may run them relocated.
//
// Built with SANDBOX_MOVED_NAMES_FIELD the names function reads its visibility
// value at 196 instead of 192: a game build in which the names signature's
// checks fail, so the names hook is left uninstalled.

    .intel_syntax noprefix

#ifdef SANDBOX_MOVED_NAMES_FIELD
#define NAMES_VALUE_OFFSET 196
#else
#define NAMES_VALUE_OFFSET 192
#endif
#define NAMES_OWNER_OFFSET 168
#define OWNER_POSITION_ENTRY 464
#define NAMES_PROJECT_ENTRY 0x28

    .section .rdata, "dr"
    .p2align 2
marks_size:
    .float 1.0
marks_lift:
    .float 2.25

    .text

// void sandbox_names_function(NamesRecord* record)
    .globl sandbox_names_function
    .def sandbox_names_function; .scl 2; .type 32; .endef
    .p2align 4
sandbox_names_function:
    // mov rax,rsp; mov [rax+18h],rbx; mov [rax+20h],rsi; push rbp; push rdi; push r15
    .byte 0x48, 0x8B, 0xC4, 0x48, 0x89, 0x58, 0x18, 0x48, 0x89, 0x70, 0x20, 0x55, 0x57, 0x41, 0x57
    // lea rbp,[rax-5Fh]; sub rsp,90h
    .byte 0x48, 0x8D, 0x68, 0xA1, 0x48, 0x81, 0xEC, 0x90, 0x00, 0x00, 0x00
    // cmp qword ptr [rcx+owner],0
    .byte 0x48, 0x83, 0xB9
    .long NAMES_OWNER_OFFSET
    .byte 0x00
    // xorps xmm0,xmm0; mov [rax+10h],r14; mov r15,rcx; movaps [rax-38h],xmm7
    .byte 0x0F, 0x57, 0xC0, 0x4C, 0x89, 0x70, 0x10, 0x4C, 0x8B, 0xF9, 0x0F, 0x29, 0x78, 0xC8
    // xorps xmm7,xmm7; movups [rbp+0Fh],xmm0; mov dword ptr [rbp-19h],0
    .byte 0x0F, 0x57, 0xFF, 0x0F, 0x11, 0x45, 0x0F, 0xC7, 0x45, 0xE7, 0x00, 0x00, 0x00, 0x00
    // je no_owner
    .byte 0x0F, 0x84
    .long .Lnames_no_owner - (. + 4)
    // movaps [rax-28h],xmm6; call sandbox_names_context
    .byte 0x0F, 0x29, 0x70, 0xD8, 0xE8
    .long sandbox_names_context - (. + 4)
    // mov rdi,rax; mov rcx,[rax]; mov rbx,[rcx+project]
    .byte 0x48, 0x8B, 0xF8, 0x48, 0x8B, 0x08, 0x48, 0x8B, 0x99
    .long NAMES_PROJECT_ENTRY
    // mov rcx,[r15+owner]
    .byte 0x49, 0x8B, 0x8F
    .long NAMES_OWNER_OFFSET
    // mov rdx,[rcx]; mov r8,[rdx+position]
    .byte 0x48, 0x8B, 0x11, 0x4C, 0x8B, 0x82
    .long OWNER_POSITION_ENTRY
    // lea rdx,[rbp-11h]; call r8; lea r9,[rbp-19h]; mov rdx,rax; lea r8,[rbp+1Fh]; mov rcx,rdi; call rbx
    .byte 0x48, 0x8D, 0x55, 0xEF, 0x41, 0xFF, 0xD0, 0x4C, 0x8D, 0x4D, 0xE7, 0x48, 0x8B, 0xD0
    .byte 0x4C, 0x8D, 0x45, 0x1F, 0x48, 0x8B, 0xCF, 0xFF, 0xD3
    // call sandbox_names_plate
    .byte 0xE8
    .long sandbox_names_plate - (. + 4)
    // movss xmm6,[rbp-19h]; mov rdi,rax; mov ebx,[r15+value]
    .byte 0xF3, 0x0F, 0x10, 0x75, 0xE7, 0x48, 0x8B, 0xF8, 0x41, 0x8B, 0x9F
    .long NAMES_VALUE_OFFSET
    // mov rcx,[rax]; mov rsi,[rcx+60h]; call sandbox_names_filter
    .byte 0x48, 0x8B, 0x08, 0x48, 0x8B, 0x71, 0x60, 0xE8
    .long sandbox_names_filter - (. + 4)
    // mov edx,ebx; mov rcx,[rax]; mov r8,[rcx+40h]; mov rcx,rax; call r8; test eax,eax; je skip
    .byte 0x8B, 0xD3, 0x48, 0x8B, 0x08, 0x4C, 0x8B, 0x41, 0x40, 0x48, 0x8B, 0xC8, 0x41, 0xFF, 0xD0
    .byte 0x85, 0xC0, 0x74
    .byte .Lnames_skip - (. + 1)
    // The name may be shown: the plate's draw method (saved in rsi) draws it.
    mov rcx, rdi
    mov rdx, r15
    lea r8, [rbp + 0x1F]
    movaps xmm3, xmm6
    call rsi
.Lnames_skip:
    movaps xmm6, XMMWORD PTR [rbp + 0x37]
.Lnames_no_owner:
    movaps xmm7, XMMWORD PTR [rbp + 0x27]
    add rsp, 0x90
    mov r14, QWORD PTR [rsp + 0x28]
    mov rbx, QWORD PTR [rsp + 0x30]
    mov rsi, QWORD PTR [rsp + 0x38]
    pop r15
    pop rdi
    pop rbp
    ret

// void sandbox_marks_function(uint32 a1, uint32 a2, u64 a3, u64 a4, u64 a5, u64 a6, u64 a7,
//                             const float* position, float factor, uint32 a10)
    .globl sandbox_marks_function
    .def sandbox_marks_function; .scl 2; .type 32; .endef
    .p2align 4
sandbox_marks_function:
    // push rbx, rbp, rsi, rdi, r12, r13, r14, r15; sub rsp,1B8h; movaps [rsp+1A0h],xmm6
    .byte 0x40, 0x53, 0x55, 0x56, 0x57, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57
    .byte 0x48, 0x81, 0xEC, 0xB8, 0x01, 0x00, 0x00, 0x0F, 0x29, 0xB4, 0x24, 0xA0, 0x01, 0x00, 0x00
    // mov rax,[rip+cookie]; xor rax,rsp; mov [rsp+190h],rax
    .byte 0x48, 0x8B, 0x05
    .long sandbox_stack_cookie - (. + 4)
    .byte 0x48, 0x33, 0xC4, 0x48, 0x89, 0x84, 0x24, 0x90, 0x01, 0x00, 0x00
    // mov r14,[rsp+220h]; mov r12,r9; mov rdi,[rsp+228h]; mov r15,r8; mov rsi,[rsp+230h]; mov ebp,edx
    .byte 0x4C, 0x8B, 0xB4, 0x24, 0x20, 0x02, 0x00, 0x00, 0x4D, 0x8B, 0xE1
    .byte 0x48, 0x8B, 0xBC, 0x24, 0x28, 0x02, 0x00, 0x00, 0x4D, 0x8B, 0xF8
    .byte 0x48, 0x8B, 0xB4, 0x24, 0x30, 0x02, 0x00, 0x00, 0x8B, 0xEA
    // mov rbx,[rsp+238h]; mov r13d,ecx; movss xmm6,[rsp+240h]
    .byte 0x48, 0x8B, 0x9C, 0x24, 0x38, 0x02, 0x00, 0x00, 0x44, 0x8B, 0xE9
    .byte 0xF3, 0x0F, 0x10, 0xB4, 0x24, 0x40, 0x02, 0x00, 0x00
    // call sandbox_marks_context
    .byte 0xE8
    .long sandbox_marks_context - (. + 4)
    // lea r9,[rsp+30h]; mov rdx,rbx; lea r8,[rsp+38h]; mov rcx,[rax]; mov r10,[rcx+288h]; mov rcx,rax; call r10
    .byte 0x4C, 0x8D, 0x4C, 0x24, 0x30, 0x48, 0x8B, 0xD3, 0x4C, 0x8D, 0x44, 0x24, 0x38
    .byte 0x48, 0x8B, 0x08, 0x4C, 0x8B, 0x91, 0x88, 0x02, 0x00, 0x00, 0x48, 0x8B, 0xC8, 0x41, 0xFF, 0xD2
    // call sandbox_marks_drawer
    .byte 0xE8
    .long sandbox_marks_drawer - (. + 4)
    // movss xmm0,[rip+size]
    .byte 0xF3, 0x0F, 0x10, 0x05
    .long marks_size - (. + 4)
    // lea rdx,[rsp+50h]; movss xmm3,[rip+lift]
    .byte 0x48, 0x8D, 0x54, 0x24, 0x50, 0xF3, 0x0F, 0x10, 0x1D
    .long marks_lift - (. + 4)
    // movss xmm2,[rsp+30h]; mov rcx,[rax]; movss [rsp+28h],xmm6; movss [rsp+20h],xmm0
    .byte 0xF3, 0x0F, 0x10, 0x54, 0x24, 0x30, 0x48, 0x8B, 0x08
    .byte 0xF3, 0x0F, 0x11, 0x74, 0x24, 0x28, 0xF3, 0x0F, 0x11, 0x44, 0x24, 0x20
    // mov r8,[rcx+60h]; mov rcx,rax; call r8
    .byte 0x4C, 0x8B, 0x41, 0x60, 0x48, 0x8B, 0xC8, 0x41, 0xFF, 0xD0
    // Report the arguments as they arrived, so that a detour that changed any
    // but the factor shows.
    mov eax, DWORD PTR [rsp + 0x248]
    mov DWORD PTR [rsp + 0x40], eax
    mov QWORD PTR [rsp + 0x38], rbx
    mov QWORD PTR [rsp + 0x30], rsi
    mov QWORD PTR [rsp + 0x28], rdi
    mov QWORD PTR [rsp + 0x20], r14
    mov r9, r12
    mov r8, r15
    mov edx, ebp
    mov ecx, r13d
    call sandbox_marks_arguments
    mov rcx, QWORD PTR [rsp + 0x190]
    xor rcx, rsp
    cmp rcx, QWORD PTR [rip + sandbox_stack_cookie]
    jne .Lmarks_cookie_broken
    movaps xmm6, XMMWORD PTR [rsp + 0x1A0]
    add rsp, 0x1B8
    pop r15
    pop r14
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbp
    pop rbx
    ret
.Lmarks_cookie_broken:
    ud2
