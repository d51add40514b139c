# Two commands: `make demo` and `make test`. Everything is built in build/.
# `make demo` needs a compiler and CMake only; `make test` and `make bench` install
# the packages their parts need (apt-get, as root or through sudo) or name them.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
CMAKE_ARGS ?=

.PHONY: all configure build test demo bench peers peers-priors peers-rig peers-focal peers-speed clean

CONFIGURE = cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

# Configures with <part> switched on; when configure found a package of <part>
# missing (see cmake/VeltraneRequirements.cmake), installs it and configures again.
# $(call configure_with,<part>,<option>,<what needs it>)
define configure_with
	$(CONFIGURE) -D$(2)=ON
	@missing=$$(awk '$$1 == "$(1)" { print $$2 }' $(BUILD_DIR)/missing-packages); \
	if [ -n "$$missing" ]; then \
		cmake/install_packages.sh "$(3)" $$missing || exit 1; \
		$(CONFIGURE) -D$(2)=ON || exit 1; \
		if awk '$$1 == "$(1)" { found = 1 } END { exit !found }' $(BUILD_DIR)/missing-packages; then \
			echo "$(3): configure still finds $$missing missing" >&2; exit 1; \
		fi; \
	fi
endef

all: build

configure:
	$(CONFIGURE)

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

# The parts of `make test` it installs when it can and otherwise goes without, naming
# them in its last lines: the Python module with its tests and the README's pip install
# ("python"), and what some tests compare against ("test-references": LAPACK for the
# SVD, OpenCV's Python module for the camera models, Dask for its example).
TEST_OPTIONAL_PARTS = python test-references

test:
	$(call configure_with,tests,VELTRANE_BUILD_TESTS,make test)
	@missing=$$(awk -v parts=" $(TEST_OPTIONAL_PARTS) " 'index(parts, " " $$1 " ") { print $$2 }' $(BUILD_DIR)/missing-packages); \
	if [ -n "$$missing" ]; then \
		if cmake/install_packages.sh "make test" $$missing; then \
			$(CONFIGURE); \
		else \
			echo "make test: going on without" $$missing; \
		fi; \
	fi
	cmake --build $(BUILD_DIR) -j$(JOBS)
	@status=0; \
	ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=error -j$(JOBS) || status=$$?; \
	cmake/report_left_out.sh $(BUILD_DIR)/missing-packages "make test" $(TEST_OPTIONAL_PARTS); \
	exit $$status

demo: configure
	cmake --build $(BUILD_DIR) -j$(JOBS) --target veltrane
	$(BUILD_DIR)/bin/veltrane demo

bench:
	$(call configure_with,bench,VELTRANE_BUILD_BENCH,make bench)
	cmake --build $(BUILD_DIR) -j$(JOBS) --target veltrane_bench veltrane_batch_bench
	$(BUILD_DIR)/bin/veltrane_bench
	$(BUILD_DIR)/bin/veltrane_batch_bench

# The comparison with OpenCV and OpenGV on the same scenes: regenerates docs/benchmarks.md,
# its plots, docs/benchmarks/results.tsv (least squares on inlier-only scenes) and
# docs/benchmarks/outliers.tsv (the robust pose beside OpenCV's RANSAC variants; one
# process per kind of scene, at once), and docs/localization/results.tsv (localisation in a
# COLMAP reconstruction of a real sequence, when colmap is installed). Installs nothing.
# PEERS_ARGS and PEERS_OUTLIER_ARGS pass options on, e.g. for a quicker, rougher run:
#   PEERS_ARGS="--scenes 50 --veltrane-scenes 5:50,20:10,50:2 --veltrane-maximum-points 50"
#   PEERS_OUTLIER_ARGS="--scenes 3 --sizes 20,100 --shares 30,70"
PEERS_ARGS ?=
PEERS_OUTLIER_ARGS ?=
OUTLIER_KINDS = general near-planar planar

# The rig pose beside OpenGV's non-central pose and the averaged per-camera poses
# (bench/rig/), alone: a markdown table on stdout, a few minutes.
peers-rig: configure
	cmake --build $(BUILD_DIR) -j$(JOBS) --target veltrane_rig_comparison
	$(BUILD_DIR)/bin/veltrane_rig_comparison $(PEERS_RIG_ARGS)

peers: configure
	@if [ ! -f $(BUILD_DIR)/peers-available ] || ! command -v gnuplot >/dev/null || ! command -v python3 >/dev/null; then \
		echo "make peers needs OpenCV and OpenGV to compare with, gnuplot and python3 for the report. On Debian:"; \
		echo "  apt-get install libopencv-dev libopengv-dev libeigen3-dev gnuplot-nox python3"; \
		exit 1; \
	fi
	cmake --build $(BUILD_DIR) -j$(JOBS) --target veltrane_peers veltrane_robust_comparison
	$(BUILD_DIR)/bin/veltrane_peers --output $(BUILD_DIR)/peers-results.tsv $(PEERS_ARGS)
	@pids=""; for kind in $(OUTLIER_KINDS); do \
		$(BUILD_DIR)/bin/veltrane_robust_comparison --kind $$kind --output $(BUILD_DIR)/peers-outliers-$$kind.tsv $(PEERS_OUTLIER_ARGS) & \
		pids="$$pids $$!"; \
	done; \
	for pid in $$pids; do wait $$pid || exit 1; done
	mkdir -p docs/benchmarks
	cp $(BUILD_DIR)/peers-results.tsv docs/benchmarks/results.tsv
	awk 'FNR > 1 || NR == 1' $(foreach kind,$(OUTLIER_KINDS),$(BUILD_DIR)/peers-outliers-$(kind).tsv) > docs/benchmarks/outliers.tsv
	python3 bench/peers/report.py --results docs/benchmarks/results.tsv --outliers docs/benchmarks/outliers.tsv \
		--output docs/benchmarks.md --plots docs/benchmarks
	@# Localisation in a COLMAP reconstruction of a real sequence (docs/localization.md).
	@if command -v colmap >/dev/null && [ -d /usr/share/visp-images-data ] && /usr/bin/python3 -c "import cv2" 2>/dev/null; then \
		cmake --build $(BUILD_DIR) -j$(JOBS) --target veltrane_python && \
		PYTHONPATH=$(BUILD_DIR)/python /usr/bin/python3 bench/localize/localize_report.py \
			--work $(BUILD_DIR)/localize --output docs/localization/results.tsv; \
	else \
		echo "make peers: the localisation report left out; it needs: apt-get install colmap visp-images-data python3-opencv"; \
	fi

# What knowing more buys (docs/priors.md): tracking, gravity, per-point sigmas, a position
# prior; runs alone in a few seconds, OpenCV's solvePnP beside the weighted fit if installed.
peers-priors: configure
	cmake --build $(BUILD_DIR) -j$(JOBS) --target veltrane_priors_benchmark
	mkdir -p docs/benchmarks
	$(BUILD_DIR)/bin/veltrane_priors_benchmark > docs/benchmarks/priors.md

# The unknown-focal part alone (bench/focal/focal_comparison.cpp beside OpenCV's
# calibrateCamera, and bench/real_data/focal_boards.py on OpenCV's sample photographs):
# prints its tables, which docs/focal.md and docs/benchmarks.md quote. PEERS_FOCAL_ARGS
# passes options on, e.g. "--scenes 3 --sizes 10,100".
PEERS_FOCAL_ARGS ?=

peers-focal: configure
	cmake --build $(BUILD_DIR) -j$(JOBS) --target veltrane_focal_comparison veltrane
	$(BUILD_DIR)/bin/veltrane_focal_comparison $(PEERS_FOCAL_ARGS)
	/usr/bin/python3 bench/real_data/focal_boards.py --veltrane $(BUILD_DIR)/bin/veltrane

# One call's time beside SQPnP, EPnP + LM and IPPE in one run (docs/performance.md), alone.
PEERS_SPEED_ARGS ?=
peers-speed: configure
	cmake --build $(BUILD_DIR) -j$(JOBS) --target veltrane_pose_speed
	$(BUILD_DIR)/bin/veltrane_pose_speed $(PEERS_SPEED_ARGS)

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
