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

# cmake's own manifest leaves out DESTDIR and is rewritten by cpack, so
# install keeps its own list of what it put where.
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)
	sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt > $(BUILD)/installed.txt

uninstall:
	@test -f $(BUILD)/installed.txt || { echo "nothing installed from $(BUILD)"; exit 1; }
	xargs -d '\n' rm -f -- < $(BUILD)/installed.txt
	rm -f $(BUILD)/installed.txt

bench: all
	TALLYWORDS=$(BUILD)/tallywords bash bench/run.sh

deb: all
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
