# Thin front to the CMake build. `make` builds the optimised tool at
# build/tallywords; `make test` builds and runs every test.
BUILD    ?= build
PREFIX   ?= /usr/local
DESTDIR  ?=
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

.PHONY: all demo test install uninstall bench deb clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --parallel

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release \
	      -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

demo: all
	$(BUILD)/tallywords < tallywords/demo.txt

test: all
	cd $(BUILD) && ctest --output-on-failure --parallel $$(nproc) $(CTEST_FLAGS)

install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing installed from $(BUILD)"; exit 1; }
	xargs -d '\n' rm -f < $(BUILD)/install_manifest.txt

bench: all
	TALLYWORDS=$(BUILD)/tallywords bash bench/run.sh

deb: all
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
