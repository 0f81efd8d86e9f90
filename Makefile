# Entry points: `make run` and `make test` (see README.md). Everything else is a step of those two.
BUILD_DIR   ?= build
# BUILD_TYPE: Debug, Release, RelWithDebInfo or MinSizeRel; each builds with warnings as errors.
BUILD_TYPE  ?= RelWithDebInfo
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps ui resources configure build run test test-cpp test-ui test-e2e bench release fuzz clean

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

# A signed Linux installer and the update document entry for it (see scripts/release.sh --help):
#   make release VERSION=3.0.3 BASE_URL=https://host/upgrand SECRET_KEY_FILE=key PUBLIC_KEY=<Base64>
release: deps
	@scripts/release.sh --version "$(VERSION)" --base-url "$(BASE_URL)" \
	  --secret-key-file "$(SECRET_KEY_FILE)" --public-key "$(PUBLIC_KEY)" \
	  $(if $(UPDATE_HOST),--update-host "$(UPDATE_HOST)") $(if $(RELEASE_OUT),--out "$(RELEASE_OUT)") \
	  $(if $(NOTES_ZH),--notes-zh "$(NOTES_ZH)") $(if $(NOTES_EN),--notes-en "$(NOTES_EN)")

# The server's fuzz targets, a few minutes each (FUZZ_SECONDS), in a clang build folder of their own.
FUZZ_SECONDS ?= 180
fuzz: deps
	@scripts/fuzz.sh $(FUZZ_SECONDS) $(BUILD_DIR)-fuzz

clean:
	rm -rf $(BUILD_DIR) ui/dist shell/resources
