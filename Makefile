# Entry points: `make run` and `make test` (see README.md). Everything else is a step of those two.
BUILD_DIR   ?= build
# BUILD_TYPE: Debug, Release, RelWithDebInfo or MinSizeRel; each builds with warnings as errors.
BUILD_TYPE  ?= RelWithDebInfo
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps ui resources configure build run test test-cpp test-ui test-e2e bench fuzz clean

all: build

deps:
	@scripts/deps.sh

# The interface build; its output is what the shell embeds and the server serves.
ui: deps
	@scripts/ui-settings.sh
	cd ui && npm run build --silent

resources: ui
	@rm -rf shell/resources && mkdir -p shell/resources && cp -r ui/dist/. shell/resources/

configure: resources
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DMORVALEN_WERROR=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run.sh $(BUILD_DIR)

test: build
	@scripts/test.sh $(BUILD_DIR)

bench: build
	@scripts/bench.sh $(BUILD_DIR)

# The server's fuzz targets, a few minutes each (FUZZ_SECONDS), in a clang build folder of their own.
FUZZ_SECONDS ?= 180
fuzz: deps
	@scripts/fuzz.sh $(FUZZ_SECONDS) $(BUILD_DIR)-fuzz

clean:
	rm -rf $(BUILD_DIR) ui/dist shell/resources
