// The installer's reasons, its warning line, the status names and the jump
// forms it counts as an existing hook, over a memory map of the test's own.
#include "depth_hiding/hook_installer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>

#include "test_support.h"

namespace mistveil {
namespace {

using testing::FakeHooking;
using testing::FakeMemory;
using testing::LogCapture;

// 256 bytes of "code" in one committed region that belongs to no module.
struct CodeBuffer {
    // The fake map describes this real memory, so code read through it finds the bytes the tests
    // put here.
    alignas(16) std::array<unsigned char, 256> bytes{};
    unsigned char* at(std::size_t offset) { return bytes.data() + offset; }
    // Does not check bounds, so the offset plus the length must stay within 256.
    void put(std::size_t offset, std::initializer_list<unsigned char> code) {
        std::memcpy(at(offset), code.begin(), code.size());
    }
    void put_pointer(std::size_t offset, const void* pointer) { std::memcpy(at(offset), &pointer, sizeof pointer); }
    // The offset is often odd, as a displacement follows a one-byte opcode, so the value is copied
    // bytewise.
    void put_rel32(std::size_t offset, std::int32_t value) { std::memcpy(at(offset), &value, sizeof value); }
};

// Each test gets a buffer of plain code as its target, a map that knows the buffer, and a fake
// service in place of the real one. The global service and progress log are swapped in SetUp and
// must be restored, or later tests would call into fakes that no longer exist.
class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::clear();
        // 0x90 is the one-byte no-op, so an address reads as plain code until a test writes a jump
        // there.
        code.bytes.fill(0x90);
        memory.add_region(code.at(0), code.bytes.size());
        saved_functions = hook_functions;
        saved_progress = progress_log;
        hook_functions = hooking.functions();
        progress_log = LogCapture::debug;
    }
    void TearDown() override {
        hook_functions = saved_functions;
        progress_log = saved_progress;
    }
    // Goes through the global hook_functions, so a test that wants another service must set that
    // first. Turns the result into the target or null and keeps the full error for closer checks.
    void* install(void* target) {
        error =
            install_hook("names", "the names of the party and the squad", target, detour, &slot, LogCapture::warning);
        return error.failed() ? nullptr : target;
    }

    FakeMemory memory;
    FakeHooking hooking;
    CodeBuffer code;
    HookFunctions saved_functions;
    LogFunction saved_progress = nullptr;
    // Only passed along as an address and not called, so it need not point at code.
    void* detour = reinterpret_cast<void*>(0x1234);
    void* slot = nullptr;
    HookError error;  // what install_hook handed back besides its warning
};

// The array is in numeric order, so a status is also the index of its expected name.
TEST(StatusName, NamesMinHooksCodesAndNothingElse) {
    const char* const expected[] = {
        "MH_OK",
        "MH_ERROR_ALREADY_INITIALIZED",
        "MH_ERROR_NOT_INITIALIZED",
        "MH_ERROR_ALREADY_CREATED",
        "MH_ERROR_NOT_CREATED",
        "MH_ERROR_ENABLED",
        "MH_ERROR_DISABLED",
        "MH_ERROR_NOT_EXECUTABLE",
        "MH_ERROR_UNSUPPORTED_FUNCTION",
        "MH_ERROR_MEMORY_ALLOC",
        "MH_ERROR_MEMORY_PROTECT",
        "MH_ERROR_MODULE_NOT_FOUND",
        "MH_ERROR_FUNCTION_NOT_FOUND",
    };
    for (std::int32_t status = 0; status <= 12; ++status) EXPECT_STREQ(status_name(status), expected[status]) << status;
    // One past the last code, one below the first, and both extremes share a single name.
    for (std::int32_t status :
         {13, -1, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()})
        EXPECT_STREQ(status_name(status), "MH_UNKNOWN") << status;
}

// Create and enable failures carry the status name, and the module is added only when it is not
// empty. Status 77 has no name of its own, so with a module it reads "create: MH_UNKNOWN, already
// hooked by memory outside any module".
TEST(HookError, DescribeGivesEachKindsWordsWithTheOtherModuleLast) {
    const struct {
        HookError error;
        const char* words;
    } cases[] = {
        {{HookErrorKind::none, mh_ok, ""}, ""},
        {{HookErrorKind::signature_not_found, mh_ok, ""}, "signature not found"},
        {{HookErrorKind::no_hooking_service, mh_ok, ""}, "no MinHook"},
        {{HookErrorKind::already_hooked, mh_ok, "C:\\addons\\other.dll"}, "already hooked by C:\\addons\\other.dll"},
        {{HookErrorKind::create_failed, mh_error_not_executable, ""}, "create: MH_ERROR_NOT_EXECUTABLE"},
        {{HookErrorKind::create_failed, 77, "memory outside any module"},
         "create: MH_UNKNOWN, already hooked by memory outside any module"},
        {{HookErrorKind::enable_failed, mh_error_memory_protect, ""}, "enable: MH_ERROR_MEMORY_PROTECT"},
        {{HookErrorKind::enable_failed, mh_error_enabled, "C:\\x.dll"},
         "enable: MH_ERROR_ENABLED, already hooked by C:\\x.dll"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.describe(), c.words);
}

TEST_F(InstallerTest, TheErrorCarriesTheKindTheStatusAndTheOtherModule) {
    // Only these 16 bytes belong to a module. The rest of the buffer stays outside any.
    memory.add_module(code.at(128), 16, "C:\\addons\\other.dll");
    // A displacement counts from the end of the five-byte jump. That is 37 here, so 91 leads to
    // 128.
    code.put(32, {0xE9});
    code.put_rel32(33, 128 - (32 + 5));  // a jump into the other module
    FakeHooking failing_create;
    failing_create.create_status = mh_error_memory_alloc;
    // The target at 0 is plain code, so the installer gets past the jump test and reaches the
    // failing create.
    const HookError created = create_and_enable_hook(failing_create.functions(), code.at(0), detour, &slot);
    EXPECT_EQ(created.kind, HookErrorKind::create_failed);
    EXPECT_EQ(created.status, mh_error_memory_alloc);
    EXPECT_EQ(created.other_module, "");

    FakeHooking service;
    const HookError hooked = create_and_enable_hook(service.functions(), code.at(32), detour, &slot);
    EXPECT_EQ(hooked.kind, HookErrorKind::already_hooked);
    EXPECT_EQ(hooked.other_module, "C:\\addons\\other.dll");
    // The existing jump is found before the service is touched, so there is nothing to undo.
    EXPECT_TRUE(service.calls().empty());

    HookFunctions none = service.functions();
    // A null create member is how a missing hooking service shows itself.
    none.create = nullptr;
    EXPECT_EQ(create_and_enable_hook(none, code.at(0), detour, &slot).kind, HookErrorKind::no_hooking_service);
    // The same target succeeds with a complete service, so the failure above came from the null
    // member alone.
    EXPECT_FALSE(create_and_enable_hook(service.functions(), code.at(0), detour, &slot).failed());
}

TEST_F(InstallerTest, MissingSignatureWarnsWithTheFullLineAndCallsNoHookingFunction) {
    EXPECT_EQ(install(nullptr), nullptr);
    EXPECT_TRUE(hooking.calls().empty());
    // The progress line is written before the target is tested, so it appears even for a failed
    // search.
    EXPECT_EQ(LogCapture::debug_copy(), std::vector<std::string>{"names hook: installing"});
    EXPECT_EQ(LogCapture::warning_copy(),
              std::vector<std::string>{"The names hook could not be installed, so the depth does not hide the names "
                                       "of the party and the squad: signature not found. Run rummage_check, see "
                                       "docs/testing.md."});
}

TEST_F(InstallerTest, SuccessLogsTwoProgressLinesAndReturnsTheTarget) {
    // The address that the fake's create hands out as the trampoline, which must end up in the
    // slot.
    hooking.set_original(code.at(0), reinterpret_cast<void*>(0x5678));
    EXPECT_EQ(install(code.at(0)), code.at(0));
    EXPECT_EQ(slot, reinterpret_cast<void*>(0x5678));
    EXPECT_EQ(LogCapture::debug_copy(), (std::vector<std::string>{"names hook: installing", "names hook: hooked"}));
    EXPECT_TRUE(LogCapture::warning_copy().empty());
    // Enable has to follow create on the same target, and a success must not call remove.
    EXPECT_EQ(hooking.calls(), (std::vector<FakeHooking::Call>{{"create", code.at(0)}, {"enable", code.at(0)}}));
}

// Each row adds one fault to the ones below it, so the reason shows which test comes first.
TEST_F(InstallerTest, ReasonsComeInTheirOrder) {
    unsigned char* const plain = code.at(0);
    unsigned char* const jumping = code.at(32);
    // The jump ends at 34, and 16 more leads to 50. That is in no module, hence the words "memory
    // outside any module" below.
    code.put(32, {0xEB, 0x10});  // a short jump into the same region
    // Status 3 makes create fail and 10 makes enable fail, as the expected reasons show. A row
    // whose earlier test stops the install keeps the later faults in place, so a wrong order would
    // give another reason or extra calls.
    struct Case {
        const char* name;
        void* target;
        bool have_create;
        std::int32_t create_status;
        std::int32_t enable_status;
        std::string reason;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"null target before everything", nullptr, false, 3, 10, "signature not found", {}},
        {"no create member before a jump", jumping, false, 3, 10, "no MinHook", {}},
        {"a jump before create", jumping, true, 3, 10, "already hooked by memory outside any module", {}},
        {"create before enable", plain, true, 3, 10, "create: MH_ERROR_ALREADY_CREATED", {"create"}},
        {"enable last", plain, true, 0, 10, "enable: MH_ERROR_MEMORY_PROTECT", {"create", "enable", "remove"}},
        {"success", plain, true, 0, 0, "", {"create", "enable"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service starts with an empty call list, so each row sees its own calls alone.
        FakeHooking service;
        service.create_status = c.create_status;
        service.enable_status = c.enable_status;
        HookFunctions functions = service.functions();
        if (!c.have_create) functions.create = nullptr;
        // The install helper reads the service from this global.
        hook_functions = functions;
        LogCapture::clear();

        void* const result = install(c.target);
        EXPECT_EQ(result, c.reason.empty() ? c.target : nullptr);
        std::vector<std::string> called;
        for (const auto& call : service.calls()) {
            called.push_back(call.function);
            // Remove, too, must name the target that was created.
            EXPECT_EQ(call.target, c.target);
        }
        EXPECT_EQ(called, c.calls);
        EXPECT_EQ(error.describe(), c.reason);
        if (c.reason.empty()) {
            EXPECT_TRUE(LogCapture::warning_copy().empty());
        } else {
            // Stops here on a wrong count, since the next check reads the first line.
            ASSERT_EQ(LogCapture::warning_copy().size(), 1u);
            EXPECT_EQ(LogCapture::warning_copy()[0],
                      "The names hook could not be installed, so the depth does not hide the "
                      "names of the party and the squad: " +
                          c.reason + ". Run rummage_check, see docs/testing.md.");
        }
    }
}

struct JumpCase {
    const char* name;
    std::vector<unsigned char> code;  // placed at offset 64 of the buffer
    // Includes the length of the instruction: an E9 with displacement 0x100 leads to 5 + 0x100.
    std::ptrdiff_t destination;       // from the code's address; unused when null
    bool is_jump;
};

// Covers the relative jumps E9 and EB and the indirect FF 25, whose destination is the pointer
// stored in a slot. The indirect form counts only if all eight bytes of the slot are readable and
// the pointer is not null.
TEST_F(InstallerTest, JumpFormsAndWhatIsNotAJump) {
    // A readable pointer slot at offset 200 and a null one at 208.
    const auto far_pointer = reinterpret_cast<const void*>(0x7ff612345678);
    code.put_pointer(200, far_pointer);
    code.put_pointer(208, nullptr);
    const std::size_t at = 64;
    // Gives the four bytes of a displacement as they lie in memory.
    const auto rel = [](std::int32_t v) {
        std::vector<unsigned char> bytes(4);
        std::memcpy(bytes.data(), &v, 4);
        return bytes;
    };
    const auto cat = [](std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The short displacement is signed: 0x80 is -128, so that jump leads to 2 - 128 = -126. The
    // long forward jump goes from 64 to 325, past the buffer, so a destination need not be
    // readable itself. For the slots, 200 - 70 = 130 reaches the pointer, while the slot at 252
    // would need bytes up to 259 and the region ends at 256.
    const JumpCase cases[] = {
        {"E9 forward", cat({0xE9}, rel(0x100)), 5 + 0x100, true},
        {"E9 backward", cat({0xE9}, rel(-0x40)), 5 - 0x40, true},
        {"EB forward", {0xEB, 0x7F}, 2 + 0x7F, true},
        {"EB backward", {0xEB, 0x80}, 2 - 0x80, true},
        // The slot is addressed from the end of the six-byte instruction.
        {"FF 25 through a readable pointer", cat({0xFF, 0x25}, rel(200 - (64 + 6))), 0, true},
        {"FF 25 through a null pointer", cat({0xFF, 0x25}, rel(208 - (64 + 6))), 0, false},
        {"FF 25 through a slot outside any region", cat({0xFF, 0x25}, rel(0x10000000)), 0, false},
        {"FF 25 through a slot across the region's end", cat({0xFF, 0x25}, rel(252 - (64 + 6))), 0, false},
        {"FF 15 is a call", cat({0xFF, 0x15}, rel(200 - (64 + 6))), 0, false},
        {"a plain prologue", {0x48, 0x89, 0x5C, 0x24, 0x08}, 0, false},
    };
    for (const JumpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Wipes the previous row's bytes, which could be longer than the next form, and with them
        // the slots, so these are written again.
        code.bytes.fill(0x90);
        code.put_pointer(200, far_pointer);
        code.put_pointer(208, nullptr);
        std::memcpy(code.at(at), c.code.data(), c.code.size());
        void* const destination = jump_destination(code.at(at));
        if (!c.is_jump) {
            EXPECT_EQ(destination, nullptr);
        } else if (c.code[0] == 0xFF) {
            // The result is the pointer held in the slot, not the address of the slot.
            EXPECT_EQ(destination, far_pointer);
        } else {
            EXPECT_EQ(destination, code.at(at) + c.destination);
        }
    }
}

// Six bytes is the length of the longest form, and they are required before the form is known.
// Shorter jumps that would fit at the end of the region are therefore not recognised either.
TEST_F(InstallerTest, SixBytesMustBeReadableWhateverTheForm) {
    const std::size_t end = code.bytes.size();
    code.put(end - 6, {0xE9, 0x00, 0x00, 0x00, 0x00, 0x90});
    // The jump fills 250 to 254 and its displacement is 0, so it leads to 255, the last byte of
    // the buffer.
    EXPECT_EQ(jump_destination(code.at(end - 6)), code.at(end - 1));
    for (std::size_t before_end : {5, 2, 1}) {
        SCOPED_TRACE(before_end);
        // A five-byte E9 fits exactly at 5 before the end and a two-byte EB at 2 before it, yet
        // both give null. At 1 before the end only the opcode is left.
        code.at(end - before_end)[0] = before_end == 2 ? 0xEB : 0xE9;
        EXPECT_EQ(jump_destination(code.at(end - before_end)), nullptr);
    }
}

TEST_F(InstallerTest, NoJumpIsReadInMemoryThatIsNotReadable) {
    struct Page {
        const char* name;
        std::uint32_t state;
        std::uint32_t protect;
    };
    // A guard page is committed and otherwise readable and writable, so its guard bit alone must
    // rule it out.
    const Page pages[] = {
        {"reserved", mem_reserve, page_noaccess},
        {"free", mem_free, page_noaccess},
        {"no access", mem_commit, page_noaccess},
        {"guard", mem_commit, page_readwrite | page_guard},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.name);
        FakeMemory carved;
        carved.add_region(code.at(0), code.bytes.size());
        // Laid over the middle of the readable region, so the state of this part has to win for
        // addresses inside it.
        carved.add_region(code.at(128), 64, page.state, page.protect);
        // A complete jump in memory that the test itself can read. Only what the map says about
        // the page keeps it from being recognised.
        code.put(128, {0xE9, 0x10, 0x00, 0x00, 0x00, 0x90});
        EXPECT_FALSE(is_readable(code.at(128), 1));
        EXPECT_EQ(jump_destination(code.at(128)), nullptr);
        // Empty, the answer for no jump at all, and not the words for memory outside a module.
        EXPECT_EQ(other_hook_module(code.at(128)), "");
    }
    // Other protection bits do not matter.
    FakeMemory read_only;
    read_only.add_region(code.at(0), code.bytes.size(), mem_commit, page_readonly);
    EXPECT_TRUE(is_readable(code.at(0), code.bytes.size()));
    // One byte too many is enough to fail, as the whole range has to lie in readable memory.
    EXPECT_FALSE(is_readable(code.at(0), code.bytes.size() + 1));
    // Eight bytes from here run past the highest address and wrap to the start, which must not
    // pass as a short range.
    EXPECT_FALSE(is_readable(reinterpret_cast<const void*>(std::numeric_limits<std::uintptr_t>::max() - 2), 8));
}

// Stations 0 to 5, each in a module of its own; station k leads to station
// k + 1 through a different form of jump, and station `length` is plain code.
class JumpChainTest : public InstallerTest {
protected:
    // Six stations take 192 of the 256 bytes, and each has room for a jump plus a pointer slot.
    static constexpr std::size_t station_size = 32;
    unsigned char* station(int k) { return code.at(static_cast<std::size_t>(k) * station_size); }
    // Writes jumps into stations 0 to length - 1. The refill first removes the jumps of a longer
    // chain built before.
    void build(int length) {
        code.bytes.fill(0x90);
        for (int k = 0; k < length; ++k) {
            const std::size_t here = static_cast<std::size_t>(k) * station_size;
            const auto next = static_cast<std::int32_t>(station_size);
            // Stations 0 and 3 use E9, 1 and 4 use EB, and 2 uses FF 25, so a chain of three or
            // more mixes all forms.
            switch (k % 3) {
                case 0:
                    code.put(here, {0xE9});
                    // The next station is 32 bytes on and the jump is 5 long, which leaves 27.
                    code.put_rel32(here + 1, next - 5);
                    break;
                case 1:
                    // The short form is 2 long, which leaves 30.
                    code.put(here, {0xEB, static_cast<unsigned char>(next - 2)});
                    break;
                default:
                    code.put(here, {0xFF, 0x25});
                    // The slot is addressed from the end of the six-byte instruction, so 10
                    // reaches byte 16.
                    code.put_rel32(here + 2, 16 - 6);  // slot 16 bytes into the station
                    code.put_pointer(here + 16, station(k + 1));
                    break;
            }
        }
    }
    void SetUp() override {
        // Runs first because it fills the buffer and puts it on the map, and the base version
        // would otherwise not run at all.
        InstallerTest::SetUp();
        for (int k = 0; k < 6; ++k)
            memory.add_module(station(k), station_size, "C:\\addons\\station" + std::to_string(k) + ".dll");
    }
};

TEST_F(JumpChainTest, ChainEndsAtTheFirstPlainAddressOrTheFourthDestination) {
    for (int length = 1; length <= 5; ++length) {
        SCOPED_TRACE(length);
        build(length);
        // A chain of 3 ends at station 3, which is plain. A chain of 5 ends at station 4, although
        // that holds a jump, because the walk stops at max_jumps.
        const int end = std::min(length, max_jumps);
        EXPECT_EQ(end_of_jump_chain(station(0)), station(end));
        const std::string module = "C:\\addons\\station" + std::to_string(end) + ".dll";
        EXPECT_EQ(other_hook_module(station(0)), module);
        FakeHooking service;
        // The reason names the module at the end of the chain and not the first one it passes
        // through.
        EXPECT_EQ(create_and_enable_hook(service.functions(), station(0), detour, &slot).describe(),
                  "already hooked by " + module);
        EXPECT_TRUE(service.calls().empty());
    }
    // Two hooks that lead into each other end the chain after four jumps too.
    build(0);
    code.put(0, {0xE9});
    code.put_rel32(1, static_cast<std::int32_t>(station_size) - 5);
    code.put(station_size, {0xE9});
    // From the end of this jump at 37 back to 0 is -37.
    code.put_rel32(station_size + 1, -static_cast<std::int32_t>(station_size) - 5);
    // Four jumps go 0, 1, 0, 1, 0, so the walk is back at its start.
    EXPECT_EQ(end_of_jump_chain(station(0)), station(0));
    EXPECT_EQ(other_hook_module(station(0)), "C:\\addons\\station0.dll");
    build(0);
    EXPECT_EQ(end_of_jump_chain(station(0)), station(0));
    // The chain ends at station 0 here as well, but no jump was taken, so no module is named.
    // Ending in a module is not enough to count as hooked.
    EXPECT_EQ(other_hook_module(station(0)), "");
}

// Address 8 lies before the first module, and 50 lies inside one whose name is empty. Both get the
// same words, so a message never ends in an empty name.
TEST_F(InstallerTest, ModuleNameAtNamesTheModuleOrSaysThereIsNone) {
    memory.add_module(code.at(16), 16, "C:\\Program Files\\Game\\addons\\other.dll");
    memory.add_module(code.at(48), 16, "");
    EXPECT_EQ(module_name_at(code.at(20)), "C:\\Program Files\\Game\\addons\\other.dll");
    EXPECT_EQ(module_name_at(code.at(8)), "memory outside any module");
    EXPECT_EQ(module_name_at(code.at(50)), "memory outside any module");
}

// The service that fails a call leaves, or cleans up, its own jump at the target.
unsigned char* patched_target = nullptr;
unsigned char* jump_into_module = nullptr;
// Writes an E9 jump over the first five bytes of the target. Both pointers must be set beforehand,
// and the argument that the fake's callbacks receive is ignored.
void write_jump(void*) {
    patched_target[0] = 0xE9;
    // With the target at 0 and the module at 128 this is 123.
    const auto rel = static_cast<std::int32_t>(jump_into_module - (patched_target + 5));
    std::memcpy(patched_target + 1, &rel, 4);
}
// Putting the first byte back is enough, since 0x48 starts none of the jump forms. The
// displacement bytes stay behind.
void undo_jump(void*) { patched_target[0] = 0x48; }

// When enable fails, the created hook has to be removed once, and only then may the target be read
// for another module's jump. Read any earlier, the service's own leftover would be blamed on
// someone else.
TEST_F(InstallerTest, FailedEnableRemovesOnceAndTakesTheNoteAfterwards) {
    patched_target = code.at(0);
    jump_into_module = code.at(128);
    code.put(0, {0x48, 0x89, 0x5C, 0x24, 0x08});
    memory.add_module(code.at(128), 16, "C:\\addons\\other.dll");

    // Its own half-written jump is gone again after remove: no note.
    hooking.enable_status = 10;
    // Enable writes the jump and remove takes it away, so a note in the result would mean the
    // target was read too soon.
    hooking.on_enable = write_jump;
    hooking.on_remove = undo_jump;
    EXPECT_EQ(create_and_enable_hook(hooking.functions(), code.at(0), detour, &slot).describe(),
              "enable: MH_ERROR_MEMORY_PROTECT");

    // A jump that is there once remove has run is named.
    FakeHooking leaves_jump;
    leaves_jump.enable_status = 10;
    // The jump appears only during remove, so naming it shows that the target is read after that
    // call.
    leaves_jump.on_remove = write_jump;
    // The first half left displacement bytes at the target, so the plain code is written again.
    code.put(0, {0x48, 0x89, 0x5C, 0x24, 0x08});
    // The next install goes through the global, which still points to the fixture's own service.
    hook_functions = leaves_jump.functions();
    EXPECT_EQ(install(code.at(0)), nullptr);
    EXPECT_EQ(leaves_jump.calls(),
              (std::vector<FakeHooking::Call>{{"create", code.at(0)}, {"enable", code.at(0)}, {"remove", code.at(0)}}));
    EXPECT_EQ(LogCapture::warning_copy(),
              std::vector<std::string>{"The names hook could not be installed, so the depth does not hide the names "
                                       "of the party and the squad: enable: MH_ERROR_MEMORY_PROTECT, already hooked "
                                       "by C:\\addons\\other.dll. Run rummage_check, see docs/testing.md."});
}

TEST_F(InstallerTest, FailedCreateCarriesTheNoteOfAJumpAlreadyThere) {
    patched_target = code.at(0);
    jump_into_module = code.at(128);
    // Covers 100 to 163, so the jump to 128 ends inside it.
    memory.add_module(code.at(100), 64, "C:\\addons\\other.dll");
    hooking.create_status = 3;
    // The target is still plain after the failed create, so there is nothing to name and the
    // status stands alone.
    EXPECT_EQ(create_and_enable_hook(hooking.functions(), code.at(0), detour, &slot).describe(),
              "create: MH_ERROR_ALREADY_CREATED");
    // Another hooker that patches between the test for a jump and create.
    struct Racing {
        // Takes the place of the service's create: it patches the target and then reports a
        // failure.
        static std::int32_t create(void*, void*, void**) {
            write_jump(nullptr);
            return 10;
        }
    };
    HookFunctions racing = hooking.functions();
    racing.create = Racing::create;
    // The jump test ran while the target was still plain, so the reason stays a failed create. The
    // module is found by a second look after the failure and added as a note.
    EXPECT_EQ(create_and_enable_hook(racing, code.at(0), detour, &slot).describe(),
              "create: MH_ERROR_MEMORY_PROTECT, already hooked by C:\\addons\\other.dll");
}

}  // namespace
}  // namespace mistveil
