# make run   - install what is missing, build, serve the current folder (ARGS="..." adds flags)
# make test  - install, build, run every test suite
# make build - build/corvane
BUILD ?= build
ARGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps web configure build test run bench clean

all: build

deps:
	@./scripts/install-deps.sh

# The client is rebuilt only when one of its sources is newer than the last build.
WEB_SOURCES := $(shell find web/src web/public web/scripts -type f 2>/dev/null) \
	$(wildcard web/index.html web/package.json web/package-lock.json web/vite.config.ts web/tsconfig.json)

web: deps web/dist/index.html

web/dist/index.html: $(WEB_SOURCES)
	cd web && npm run build --silent

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release

configure: $(BUILD)/CMakeCache.txt

build: deps web configure
	cmake --build $(BUILD) --parallel

test: build
	cd $(BUILD) && ctest --output-on-failure --parallel 2

run: build
	./$(BUILD)/corvane $(ARGS)

bench: build
	cmake --build $(BUILD) --target bench

clean:
	rm -rf $(BUILD)
