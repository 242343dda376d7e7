# Thin wrapper over CMake; everything lands in build/.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
PREFIX ?= /usr/local
CONFIGURE = cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DTOLV_WERROR=$(if $(CI),ON,OFF)

.PHONY: all deps configure test demo bench install uninstall package screenshot clean
all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/install-deps test

configure: deps
	@$(CONFIGURE) -DBUILD_TESTING=ON >/dev/null

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and the programs
# with threads under ThreadSanitizer, each in a tree of its own beside $(BUILD); any report
# fails its test. Warnings are the normal build's business: the sanitizers' code makes GCC
# warn falsely inside the standard library.
SANITIZED = cmake -S . -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLV_WERROR=OFF -DBUILD_TESTING=ON
# A test whose real parts (sound servers, X) fall behind under a sanitizer's slowness gets one
# more try; a report in the output of any try fails the run all the same.
SANITIZER_REPORT = '^==[0-9]+==ERROR: |^WARNING: ThreadSanitizer|: runtime error: '
test-sanitize: deps
	@$(SANITIZED) -B $(BUILD)-asan -DTOLV_SANITIZE=address,undefined >/dev/null
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2
	@! grep -E $(SANITIZER_REPORT) $(BUILD)-asan/Testing/Temporary/LastTest.log
	@$(SANITIZED) -B $(BUILD)-tsan -DTOLV_SANITIZE=thread >/dev/null
	cmake --build $(BUILD)-tsan -j $(JOBS)
	cd $(BUILD)-tsan && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2
	@! grep -E $(SANITIZER_REPORT) $(BUILD)-tsan/Testing/Temporary/LastTest.log

# Only what running tolv needs: no test frameworks, and only the analyser is built.
demo:
	@scripts/install-deps run
	@$(CONFIGURE) -DBUILD_TESTING=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target tolv
	@scripts/demo $(BUILD)/tolv

# Installing needs what running does, and only the analyser with its manual, icons and menu
# entry; uninstall removes what the last install put in place.
install:
	@scripts/install-deps run
	@$(CONFIGURE) -DBUILD_TESTING=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target tolv tolv_release_files
	cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	cmake --build $(BUILD) --target uninstall

# A Debian package in build/package/, its dependencies found by dpkg-shlibdeps.
package: all
	cd $(BUILD) && cpack -G DEB -B "$$PWD/package"

# The README's picture: tolv's screen on the demo signal, made by tolv.
screenshot:
	@scripts/install-deps run
	@$(CONFIGURE) -DBUILD_TESTING=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target tolv
	TOLV_AUDIO=demo TOLV_VIDEO=headless TOLV_PACE=fast TOLV_KEYS="wait:150 Esc" \
	  TOLV_SNAPSHOT=doc/screen.png $(BUILD)/tolv -LA -LF

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target tolv_bench tolv_bench_frame tolv_bench_record
	$(BUILD)/bench/tolv_bench
	$(BUILD)/bench/tolv_bench_frame
	$(BUILD)/bench/tolv_bench_record

clean:
	rm -rf $(BUILD)
