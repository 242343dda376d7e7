# Thin wrapper over CMake; everything lands in build/.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
CONFIGURE = cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DTOLV_WERROR=$(if $(CI),ON,OFF)

.PHONY: all deps configure test demo bench clean
all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/install-deps test

configure: deps
	@$(CONFIGURE) -DBUILD_TESTING=ON >/dev/null

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Only what running tolv needs: no test frameworks, and only the analyser is built.
demo:
	@scripts/install-deps run
	@$(CONFIGURE) -DBUILD_TESTING=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target tolv
	@scripts/demo $(BUILD)/tolv

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target tolv_bench tolv_bench_frame
	$(BUILD)/bench/tolv_bench
	$(BUILD)/bench/tolv_bench_frame

clean:
	rm -rf $(BUILD)
