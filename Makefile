# Front door: every target installs what is missing first (scripts/deps).
JOBS ?= $(shell nproc)
WINDOWS_BIN := build/windows/bin
WINEPREFIX_DIR := $(CURDIR)/build/windows/wineprefix
PREVIEW_ARGS ?=

.PHONY: all deps native native-tsan windows windows-clang test preview dll release bench fuzz format

all: dll

deps:
	@./scripts/deps

native: deps
	cmake --preset native
	cmake --build --preset native -j $(JOBS)

native-tsan: deps
	cmake --preset native-tsan
	cmake --build --preset native-tsan -j $(JOBS)

windows: deps
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)

# The same Windows targets built by clang, a second compiler's checks; not shipped.
windows-clang: deps
	cmake --preset windows-clang
	cmake --build --preset windows-clang -j $(JOBS)

# Builds both platforms and runs every test (native, ThreadSanitizer, Wine with
# GCC's and with clang's build) in one CTest run.
test: native native-tsan windows windows-clang
	./scripts/run-tests

# The release DLL: configure refuses any Dear ImGui but the host's version.
dll: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target mistveil
	@echo "built build/release/bin/mistveil.dll"

# The release: mistveil.dll and rummage_check.exe, checked, with the players'
# guide (README.txt), their sums, the notes and a zip, in build/release/dist/.
# Needs MISTVEIL_UPDATE_LINK and Dear ImGui 1.80; MISTVEIL_SUPPORT_LINK is
# optional (scripts/release says more).
release: deps
	JOBS=$(JOBS) ./scripts/release

# Runs the sandbox (stand-in host, Stagehand and game) with the real DLL:
# build/preview.png, then the fog's roll in after a press of the toggle key,
# build/preview-transition.png. Without a display, both runs share one private
# Xvfb that stays until Wine's background programs have gone: when Xvfb went
# first, each of them said "X connection to :99 broken".
PREVIEW_X := $(if $(DISPLAY),,xvfb-run -a -s "-screen 0 1280x1024x24")
preview: windows
	./scripts/wine-prefix $(WINEPREFIX_DIR) setup
	WINEPREFIX=$(WINEPREFIX_DIR) $(PREVIEW_X) sh -c '\
	    ./scripts/wine-run $(WINDOWS_BIN)/mistveil_sandbox.exe $(PREVIEW_ARGS) && \
	    ./scripts/wine-run $(WINDOWS_BIN)/mistveil_sandbox.exe --roll-in $(PREVIEW_ARGS) --out build/preview-transition.png; \
	    status=$$?; ./scripts/wine-prefix $(WINEPREFIX_DIR) wait; exit $$status'

bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS) --target fog_world_pass_bench fog_gpu_bench depth_hiding_bench settings_save_bench addon_transition_bench rummage_bench
	./scripts/bench

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	./scripts/fuzz

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i
