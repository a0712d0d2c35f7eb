# A thin layer over CMake: `make run` and `make test` do all set-up themselves.
PRESET ?= release
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: all deps build run test clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	$(BUILD_DIR)/frontend/zenk

test: build
	ctest --preset $(PRESET) -j $(JOBS)

clean:
	rm -rf build

# Sanitizer build of the test suite, and the fuzz targets with a bounded run each.
.PHONY: asan fuzz
asan fuzz: deps
	scripts/ci-hardening.sh $@
