# The two commands of the README are ./run and ./test, which install make
# and then run `make run` and `make test`; `make help` lists the targets.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
PKG_BUILD  ?= build-package
JOBS       ?= $(shell nproc)
PREFIX     ?= $(HOME)/.local
DESTDIR    ?=

# The project's own builds: warnings are errors here, not in a user's plain
# cmake build.
CONFIGURE = cmake -S . -DQUILLOK_WERROR=ON

.PHONY: all help run test check-run deps-run deps-test deps-fuzz deps-package program build \
	build-asan build-tsan lint format bench fuzz install uninstall package clean

# Plain make builds the program and installs nothing: a missing package
# stops it with the command that installs it.
all: check-run
	@$(build_program)

help:
	@echo "make            build the program in $(BUILD)/ (installs nothing)"
	@echo "make run        install what is missing, build the program, start it"
	@echo "make test       install what is missing, lint, build everything, run every test"
	@echo "make build      the program and every test program in $(BUILD)/, no test run"
	@echo "make lint       clang-format and cppcheck over src, tests, bench and fuzz"
	@echo "make format     lay out every file of those as .clang-format says, in place"
	@echo "make bench      the benchmarks, one table in $(BUILD)/bench-table.md"
	@echo "make fuzz       each fuzz target for FUZZ_SECONDS (60) with clang"
	@echo "make package    the Debian package in $(PKG_BUILD)/"
	@echo "make install    into PREFIX ($(PREFIX)), under DESTDIR when set"
	@echo "make uninstall  what the last make install put there"
	@echo "make clean      remove the build directories"
	@echo "Variables: JOBS (parallel jobs, $(JOBS)), PREFIX, DESTDIR, BUILD."
	@echo "On a machine without make: ./run and ./test install it first."

check-run:
	@sh scripts/install-deps.sh --check run

deps-run:
	@sh scripts/install-deps.sh run

deps-test:
	@sh scripts/install-deps.sh test

deps-fuzz:
	@sh scripts/install-deps.sh fuzz

deps-package:
	@sh scripts/install-deps.sh package

# The program alone, in the same build directory as the tests: without
# them, so that neither GoogleTest nor libvterm is needed; a later `make
# test` adds them and rebuilds nothing of the program. The configuration
# without the tests removes the test programs and ctest's lists that an
# earlier one left (tests/without_tests.cmake): none of them passes on code
# it never saw.
define build_program
$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLOK_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target quillok
endef

program: deps-run
	@$(build_program)

# The build with the tests. The package test finds the package, and the
# build that `make install` installs from, in $(PKG_BUILD).
define configure_tests
$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLOK_TESTS=ON \
		-DQUILLOK_PACKAGE_BUILD=$(abspath $(PKG_BUILD)) >/dev/null
endef

build: deps-test
	@$(configure_tests)
	@cmake --build $(BUILD) -j $(JOBS)

# The lint reads what the build with the tests compiles, and with which
# flags, from its compile_commands.json: configuring is enough.
lint: deps-test
	@$(configure_tests)
	@sh scripts/lint.sh $(BUILD) $(JOBS)

format: deps-test
	@sh scripts/lint.sh --format

build-asan: deps-test
	@$(CONFIGURE) -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUILLOK_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

# The byte engine's threads under ThreadSanitizer: only the engine's test
# program and what it links are built, and only its tests run (label engine).
build-tsan: deps-test
	@$(CONFIGURE) -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLOK_TSAN=ON >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target engine_tests

run: program
	@$(BUILD)/bin/quillok

test: lint build build-asan build-tsan package
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j $(JOBS) -L engine

bench: build
	@sh bench/run.sh $(BUILD)

fuzz: deps-fuzz
	@sh fuzz/run.sh

# Every file and the link under $(DESTDIR)$(PREFIX); uninstall removes what
# the last install listed in $(BUILD)/install_manifest.txt, under the same
# DESTDIR. Root in a tree of another user builds nothing (scripts/install.sh).
install:
	@MAKE="$(MAKE)" DESTDIR="$(DESTDIR)" sh scripts/install.sh $(BUILD) $(PREFIX)

uninstall:
	@DESTDIR="$(DESTDIR)" sh scripts/uninstall.sh $(BUILD)/install_manifest.txt

# The Debian package, quillok_<version>_<arch>.deb in $(PKG_BUILD): a build
# that keeps the settings per user, with Debian's hardening flags, staged
# under /usr by CPack.
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package: deps-package
	@$(CONFIGURE) -B $(PKG_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLOK_TESTS=OFF \
		-DQUILLOK_PER_USER_SETTINGS=ON \
		-DCMAKE_C_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CFLAGS)" \
		-DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" >/dev/null
	@cmake --build $(PKG_BUILD) -j $(JOBS) --target package

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(PKG_BUILD) build-fuzz
