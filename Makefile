# Two commands: `make demo` and `make test`. Everything is built in build/.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 4)

.PHONY: all configure build test demo bench peers clean

all: build

configure:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j$(JOBS)

demo: build
	$(BUILD_DIR)/bin/veltrane demo

bench: build
	@if [ -x $(BUILD_DIR)/bin/veltrane_bench ]; then \
		$(BUILD_DIR)/bin/veltrane_bench; \
	else \
		echo "No benchmarks yet (bench/*_benchmark.cpp)."; \
	fi

# The comparison with OpenCV and OpenGV on the same scenes: regenerates docs/benchmarks.md,
# its plots and docs/benchmarks/results.tsv. Installs nothing; PEERS_ARGS passes options on
# (e.g. PEERS_ARGS="--scenes 50 --veltrane-scenes 5:50,20:10,50:2 --veltrane-maximum-points 50"
# for a quicker, rougher run).
PEERS_ARGS ?=

peers: configure
	@if [ ! -f $(BUILD_DIR)/peers-available ] || ! command -v gnuplot >/dev/null || ! command -v python3 >/dev/null; then \
		echo "make peers needs OpenCV and OpenGV to compare with, gnuplot and python3 for the report. On Debian:"; \
		echo "  apt-get install libopencv-dev libopengv-dev libeigen3-dev gnuplot-nox python3"; \
		exit 1; \
	fi
	cmake --build $(BUILD_DIR) -j$(JOBS) --target veltrane_peers
	$(BUILD_DIR)/bin/veltrane_peers --output $(BUILD_DIR)/peers-results.tsv $(PEERS_ARGS)
	mkdir -p docs/benchmarks
	cp $(BUILD_DIR)/peers-results.tsv docs/benchmarks/results.tsv
	python3 bench/peers/report.py --results docs/benchmarks/results.tsv --output docs/benchmarks.md --plots docs/benchmarks

clean:
	rm -rf $(BUILD_DIR)

# 32-bit Windows: Veltrane.dll, its import library and veltrane.exe in build-windows/,
# cross-compiled with mingw-w64. `make windows-test` checks the export table and runs
# the Windows programs under Wine against the Linux build's output.
WINDOWS_BUILD_DIR ?= build-windows

.PHONY: windows windows-test

windows:
	cmake -S . -B $(WINDOWS_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake \
		-DVELTRANE_BUILD_BENCH=OFF -DVELTRANE_LINUX_BUILD=$(abspath $(BUILD_DIR))
	cmake --build $(WINDOWS_BUILD_DIR) -j$(JOBS)

windows-test: windows configure
	cmake --build $(BUILD_DIR) -j$(JOBS) --target veltrane veltrane_scene_distances
	ctest --test-dir $(WINDOWS_BUILD_DIR) --output-on-failure -j$(JOBS)
