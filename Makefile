# Two commands: `make demo` and `make test`. Everything is built in build/.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 4)

.PHONY: all configure build test demo bench clean

all: build

configure:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j$(JOBS)

demo: build
	@if [ -x $(BUILD_DIR)/bin/veltrane ]; then \
		$(BUILD_DIR)/bin/veltrane demo; \
	else \
		echo "Built $(BUILD_DIR)/lib/libVeltrane.so. The distance solver and the demo are still to come."; \
	fi

bench: build
	@if [ -x $(BUILD_DIR)/bin/veltrane_bench ]; then \
		$(BUILD_DIR)/bin/veltrane_bench; \
	else \
		echo "No benchmarks yet (bench/*_benchmark.cpp)."; \
	fi

clean:
	rm -rf $(BUILD_DIR)
