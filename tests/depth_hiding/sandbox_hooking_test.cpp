// The sandbox's hooking service: its decoder, its status codes, and detours
// on real functions, near and far, with prologues that need relocating.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "sandbox/hooking/hooking.h"
#include "sandbox/hooking/x64_decoder.h"

namespace mistveil::sandbox {
namespace {

// One instruction and what the decoder must say about it. rip_displacement is the offset of the
// four displacement bytes within the instruction, with 0 for none, since an opcode always precedes
// them. branch is the signed distance from the end of the instruction. Unsupported code has length
// 0.
struct DecodeCase {
    const char* name;
    std::vector<std::uint8_t> code;
    std::size_t length;
    InstructionKind kind;
    std::size_t rip_displacement = 0;
    std::int32_t branch = 0;
};

TEST(X64Decoder, PrologueInstructions) {
    using K = InstructionKind;
    // Some rows differ only in how operands are sized. B8 takes four immediate bytes, two after 66
    // and eight after 48. F7 C1 is a test with an immediate while F7 D9 is a neg without one, told
    // apart by the middle bits of the second byte. Branches are sign-extended, so EB 80 goes back
    // by 0x80.
    const DecodeCase cases[] = {
        {"push rbp", {0x55}, 1, K::plain},
        {"push r15", {0x41, 0x57}, 2, K::plain},
        {"mov [rsp+8], rbx", {0x48, 0x89, 0x5C, 0x24, 0x08}, 5, K::plain},
        {"sub rsp, 0x28", {0x48, 0x83, 0xEC, 0x28}, 4, K::plain},
        {"sub rsp, 0x100", {0x48, 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00}, 7, K::plain},
        {"mov rbp, rsp", {0x48, 0x89, 0xE5}, 3, K::plain},
        {"mov eax, [rsp+0x48]", {0x8B, 0x44, 0x24, 0x48}, 4, K::plain},
        {"mov eax, [rcx+0xC0]", {0x8B, 0x81, 0xC0, 0x00, 0x00, 0x00}, 6, K::plain},
        {"movaps [rsp+0x20], xmm6", {0x0F, 0x29, 0x74, 0x24, 0x20}, 5, K::plain},
        {"movss xmm0, [rsp+0x50]", {0xF3, 0x0F, 0x10, 0x44, 0x24, 0x50}, 6, K::plain},
        {"endbr64", {0xF3, 0x0F, 0x1E, 0xFA}, 4, K::plain},
        {"nop word [rax+rax]", {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00}, 6, K::plain},
        {"nop dword [rax+0]", {0x0F, 0x1F, 0x40, 0x00}, 4, K::plain},
        {"mov rax, imm64", {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 10, K::plain},
        {"mov eax, imm32", {0xB8, 1, 2, 3, 4}, 5, K::plain},
        {"mov ax, imm16", {0x66, 0xB8, 1, 2}, 4, K::plain},
        {"mov dword [rsp+0x20], imm32", {0xC7, 0x44, 0x24, 0x20, 1, 2, 3, 4}, 8, K::plain},
        {"mov eax, [disp32] through SIB", {0x8B, 0x04, 0x25, 1, 2, 3, 4}, 7, K::plain},
        {"pshufd xmm0, xmm1, 0", {0x66, 0x0F, 0x70, 0xC1, 0x00}, 5, K::plain},
        {"pshufb xmm0, xmm1", {0x66, 0x0F, 0x38, 0x00, 0xC1}, 5, K::plain},
        {"test ecx, imm32", {0xF7, 0xC1, 1, 2, 3, 4}, 6, K::plain},
        {"neg ecx", {0xF7, 0xD9}, 2, K::plain},
        {"xor eax, eax", {0x31, 0xC0}, 2, K::plain},
        {"int3", {0xCC}, 1, K::plain},
        {"mov rax, [rip+0x10]", {0x48, 0x8B, 0x05, 0x10, 0, 0, 0}, 7, K::plain, 3},
        {"lea r9, [rip-4]", {0x4C, 0x8D, 0x0D, 0xFC, 0xFF, 0xFF, 0xFF}, 7, K::plain, 3},
        {"mov qword [rip+8], imm32", {0x48, 0xC7, 0x05, 8, 0, 0, 0, 1, 2, 3, 4}, 11, K::plain, 3},
        {"test byte [rip+8], 1", {0xF6, 0x05, 8, 0, 0, 0, 1}, 7, K::plain, 2},
        {"call [rip+8]", {0xFF, 0x15, 8, 0, 0, 0}, 6, K::plain, 2},
        {"jmp [rip+8]", {0xFF, 0x25, 8, 0, 0, 0}, 6, K::jump_indirect, 2},
        {"jmp r11", {0x41, 0xFF, 0xE3}, 3, K::jump_indirect},
        {"call rel32", {0xE8, 0x10, 0, 0, 0}, 5, K::call_rel32, 0, 0x10},
        {"jmp rel32", {0xE9, 0xF0, 0xFF, 0xFF, 0xFF}, 5, K::jump_rel32, 0, -0x10},
        {"jmp rel8", {0xEB, 0x80}, 2, K::jump_rel8, 0, -0x80},
        {"je rel8", {0x74, 0x05}, 2, K::conditional, 0, 5},
        {"jne rel32", {0x0F, 0x85, 0, 1, 0, 0}, 6, K::conditional, 0, 0x100},
        {"ret", {0xC3}, 1, K::ret},
        {"ret 8", {0xC2, 8, 0}, 3, K::ret},
        {"VEX vmovups", {0xC5, 0xF8, 0x10, 0xC1}, 0, K::unsupported},
        {"absolute moffs", {0x48, 0xA1, 1, 2, 3, 4, 5, 6, 7, 8}, 0, K::unsupported},
        {"cut short", {0xE9, 0x00, 0x00}, 0, K::unsupported},
        {"prefixes only", {0x66, 0x48}, 0, K::unsupported},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The decoder gets the exact number of bytes, so the cut-short row ends inside its operand
        // and must be refused, not completed from memory behind it.
        const Instruction decoded = decode_instruction(c.code.data(), c.code.size());
        EXPECT_EQ(decoded.kind, c.kind);
        EXPECT_EQ(decoded.length, c.length);
        EXPECT_EQ(decoded.rip_displacement, c.rip_displacement);
        EXPECT_EQ(decoded.branch, c.branch);
    }
}

// Hand-written functions in an executable page of their own.
class CodePage {
public:
    // The page is writable and executable at once, so tests can place code and run it. Filling it
    // with int3 makes a stray jump trap at once, and the same byte serves as the padding between
    // functions.
    CodePage() {
        base_ =
            static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
        std::memset(base_, 0xCC, 4096);
    }
    ~CodePage() { VirtualFree(base_, 0, MEM_RELEASE); }
    std::uint8_t* at(std::size_t offset) { return base_ + offset; }
    // Nothing checks the range, so offset plus code size must stay within 4096.
    void put(std::size_t offset, std::initializer_list<std::uint8_t> code) {
        std::memcpy(base_ + offset, code.begin(), code.size());
    }
    // Writes a displacement in place, aligned or not. Where the field ends its instruction, the
    // value to pass is the destination minus (offset + 4).
    void put_rel32(std::size_t offset, std::int32_t value) { std::memcpy(base_ + offset, &value, 4); }

private:
    std::uint8_t* base_;
};

using IntFunction = int (*)();

// Returns a number that none of the hooked functions yields, so a result shows at once which side
// ran.
int detour_value() { return 1000; }

// Creates and enables a hook on `target`, checks that callers reach the
// detour and the trampoline the function's own result, and takes it out again.
void hook_round_trip(void* target, Placement placement, int expected, std::size_t patch) {
    // Sixteen bytes cover the longer patch of 14 with two to spare.
    std::uint8_t before[16];
    std::memcpy(before, target, sizeof before);
    void* original = nullptr;
    ASSERT_EQ(hook_create_placed(target, reinterpret_cast<void*>(&detour_value), &original, placement), mh_ok);
    EXPECT_EQ(hook_patch_size(target), patch);
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(reinterpret_cast<IntFunction>(target)(), expected) << "not enabled yet";
    ASSERT_EQ(hook_enable(target), mh_ok);
    // A near patch is E9 with a four-byte displacement, 5 bytes. A far one begins with FF, a
    // six-byte indirect jump that with its eight-byte address makes 14.
    EXPECT_EQ(static_cast<std::uint8_t*>(target)[0], patch == 5 ? 0xE9 : 0xFF);
    EXPECT_EQ(reinterpret_cast<IntFunction>(target)(), 1000);
    // Called while the entry is patched, so the result can only be right if the displaced
    // instructions work from their new place.
    EXPECT_EQ(reinterpret_cast<IntFunction>(original)(), expected);
    ASSERT_EQ(hook_disable(target), mh_ok);
    EXPECT_EQ(std::memcmp(before, target, sizeof before), 0);
    EXPECT_EQ(reinterpret_cast<IntFunction>(target)(), expected);
    // Enabled once more so that hook_remove meets an active hook and has to restore the bytes by
    // itself.
    ASSERT_EQ(hook_enable(target), mh_ok);
    ASSERT_EQ(hook_remove(target), mh_ok);
    EXPECT_EQ(std::memcmp(before, target, sizeof before), 0);
    EXPECT_EQ(reinterpret_cast<IntFunction>(target)(), expected);
    EXPECT_EQ(hook_patch_size(target), 0u);
}

TEST(SandboxHooking, RelocatesRipRelativeCallAndJumpPrologues) {
    CodePage page;
    // mov eax, [rip+data]; add eax, 1; add eax, 2; ret: a RIP-relative
    // operand inside the 14 bytes of a far patch as well as the 5 of a near one.
    page.put(0, {0x8B, 0x05});
    // The mov ends at offset 6, so a displacement of 0x100 - 6 reaches the data at 0x100. The
    // function returns 39 + 1 + 2 = 42; a displacement not corrected after the move would load
    // something else.
    page.put_rel32(2, 0x100 - 6);
    // A near patch displaces just the six-byte mov; a far one needs 14 bytes and so takes both
    // adds too, 6 + 5 + 5 = 16, which leaves only the ret behind.
    page.put(6, {0x05, 1, 0, 0, 0, 0x05, 2, 0, 0, 0, 0xC3});
    const std::int32_t data = 39;
    std::memcpy(page.at(0x100), &data, 4);

    // sub rsp, 0x28; call helper; add rsp, 0x28; ret; helper: mov eax, 42; ret
    page.put(0x40, {0x48, 0x83, 0xEC, 0x28, 0xE8});
    // The call starts at 0x44 and ends at 0x49, so the displacement is 0x37. A near patch ends
    // inside the call, which must then be moved whole; a far patch covers all 14 bytes of the
    // function, ret included.
    page.put_rel32(0x45, 0x80 - 0x49);
    page.put(0x49, {0x48, 0x83, 0xC4, 0x28, 0xC3});
    page.put(0x80, {0xB8, 42, 0, 0, 0, 0xC3});

    // jmp short over padding (as long as a far patch) to: mov eax, 7; ret
    page.put(0xC0, {0xEB, 0x0C});
    // The short jump ends at 0xC2 and goes 0x0C further, to 0xCE. That is 14 bytes from the start,
    // so even a far patch stops just before the code the jump leads to.
    page.put(0xCE, {0xB8, 7, 0, 0, 0, 0xC3});

    // Both rounds use the same three functions, which works only because each round trip leaves
    // the original bytes and no hook behind.
    for (Placement placement : {Placement::near_or_far, Placement::anywhere}) {
        const std::size_t patch = placement == Placement::anywhere ? 14 : 5;
        SCOPED_TRACE(patch);
        hook_round_trip(page.at(0), placement, 42, patch);
        hook_round_trip(page.at(0x40), placement, 42, patch);
        hook_round_trip(page.at(0xC0), placement, 7, patch);
    }
}

// noinline keeps a real call to a real entry point, without which patching the first bytes would
// go unnoticed. The volatile local forces a store and a load into the body.
__attribute__((noinline)) int multiply_by_three(int value) {
    volatile int result = value * 3;
    return result;
}

TEST(SandboxHooking, StatusCodes) {
    CodePage page;
    void* original = nullptr;
    void* const detour = reinterpret_cast<void*>(&detour_value);
    void* const target = reinterpret_cast<void*>(&multiply_by_three);

    // Nothing was created for this target yet, so each of the three reports that instead of its
    // own on or off state.
    EXPECT_EQ(hook_enable(target), mh_error_not_created);
    EXPECT_EQ(hook_disable(target), mh_error_not_created);
    EXPECT_EQ(hook_remove(target), mh_error_not_created);
    ASSERT_EQ(hook_create(target, detour, &original), mh_ok);
    // The trampoline can be called as soon as the hook exists, before it is enabled: 5 * 3 = 15.
    EXPECT_EQ(reinterpret_cast<int (*)(int)>(original)(5), 15) << "the trampoline runs the function";
    EXPECT_EQ(hook_create(target, detour, &original), mh_error_already_created);
    // A new hook starts out disabled, so disabling it is already an error.
    EXPECT_EQ(hook_disable(target), mh_error_disabled);
    EXPECT_EQ(hook_enable(target), mh_ok);
    EXPECT_EQ(hook_enable(target), mh_error_enabled);
    EXPECT_EQ(hook_disable(target), mh_ok);
    EXPECT_EQ(hook_disable(target), mh_error_disabled);
    EXPECT_EQ(hook_remove(target), mh_ok);
    EXPECT_EQ(hook_remove(target), mh_error_not_created);

    // The bytes are valid nops, so it is the missing execute permission of heap memory that gets
    // them refused. Target and detour are both checked, and null counts as not executable.
    std::vector<std::uint8_t> data(64, 0x90);
    EXPECT_EQ(hook_create(data.data(), detour, &original), mh_error_not_executable);
    EXPECT_EQ(hook_create(target, data.data(), &original), mh_error_not_executable);
    EXPECT_EQ(hook_create(nullptr, detour, &original), mh_error_not_executable);

    // The decoder recognises je, yet hook_create does not relocate a conditional jump inside the
    // patched bytes.
    page.put(0, {0x74, 0x03, 0x31, 0xC0, 0xC3, 0xB8, 1, 0, 0, 0, 0xC3});  // je first
    EXPECT_EQ(hook_create(page.at(0), detour, &original), mh_error_unsupported_function);
    // The function is over after one byte, and a five-byte patch would overwrite the start of its
    // neighbour.
    page.put(0x20, {0xC3, 0x55, 0x48, 0x89, 0xE5});  // ret, then another function
    EXPECT_EQ(hook_create(page.at(0x20), detour, &original), mh_error_unsupported_function);
    // Here the four bytes after the ret are int3 padding, which nobody runs, so 1 + 4 gives room
    // for the near patch.
    page.put(0x40, {0xC3, 0xCC, 0xCC, 0xCC, 0xCC});  // ret, then padding
    EXPECT_EQ(hook_create(page.at(0x40), detour, &original), mh_ok);
    EXPECT_EQ(hook_remove(page.at(0x40)), mh_ok);
    page.put(0x60, {0xC5, 0xF8, 0x77, 0xC3});  // vzeroupper: VEX is not decoded
    EXPECT_EQ(hook_create(page.at(0x60), detour, &original), mh_error_unsupported_function);
}

// For the input 7 this gives 14 where multiply_by_three gives 21, so each result names the
// function that ran.
int doubled(int value) { return 2 * value; }

TEST(SandboxHooking, CallersSeeOneFunctionOrTheOtherWhileTheJumpIsWritten) {
    void* const target = reinterpret_cast<void*>(&multiply_by_three);
    // On x64 an aligned eight-byte store is seen whole or not at all, and a five-byte jump at such
    // an address fits inside one. The test's promise rests on this alignment.
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(target) % 8, 0u);
    void* original = nullptr;
    ASSERT_EQ(hook_create(target, reinterpret_cast<void*>(&doubled), &original), mh_ok);
    // A 14-byte patch would span two eight-byte words and could not be switched in a single store.
    ASSERT_EQ(hook_patch_size(target), 5u);
    std::atomic<bool> running{true};
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            // The volatile pointer is read again for each call, so the compiler cannot work out
            // the result in advance and every round goes through the patched entry.
            int (*volatile call)(int) = multiply_by_three;
            while (running.load()) {
                const int result = call(7);
                // Anything but 21 or 14 means that a caller ran a mixture of old and new bytes.
                if (result != 21 && result != 14) ++wrong;
            }
        });
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(hook_enable(target), mh_ok);
        ASSERT_EQ(hook_disable(target), mh_ok);
    }
    // The flag must fall before the joins, or the callers would loop for ever. Only after the
    // joins is the count of wrong results final.
    running = false;
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(hook_remove(target), mh_ok);
}

}  // namespace
}  // namespace mistveil::sandbox
