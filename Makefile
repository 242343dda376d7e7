# Thin wrapper over CMake; everything lands in build/.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps configure test demo bench clean
all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(if $(CI),-DTOLV_WERROR=ON) >/dev/null

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: all
	@scripts/demo $(BUILD)/tolv

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target tolv_bench tolv_bench_frame
	$(BUILD)/bench/tolv_bench
	$(BUILD)/bench/tolv_bench_frame

clean:
	rm -rf $(BUILD)
