BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all deps configure dist run test clean

all: dist

deps:
	@scripts/deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release

configure: $(BUILD)/CMakeCache.txt

# Builds the programs and lays out $(BUILD)/dist.
dist: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target dist

build-all: deps configure
	cmake --build $(BUILD) -j $(JOBS)

# Installs what is missing, builds and starts the web server under Wine.
run: dist
	scripts/run.sh $(BUILD)

# Installs what is missing, builds and runs the whole suite (TESTS=regex for a part).
test: build-all
	scripts/test.sh $(BUILD) "$(TESTS)"

clean:
	rm -rf $(BUILD)
