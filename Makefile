# Thin front to the CMake build. `make` builds the optimised tool at
# build/tallywords, `make demo` runs it on tallywords/demo.txt and
# `make test` builds and runs every test; each first installs from Debian
# what it needs and the machine lacks (tools/deps.sh).
BUILD    ?= build
PREFIX   ?= /usr/local
DESTDIR  ?=
CMAKE_FLAGS ?=
CTEST_FLAGS ?=

# The tests, and GoogleTest and Python with them, come into a build folder
# with the first `make test` and stay there.
STAMP := $(BUILD)/configured
TESTS := $(if $(findstring -DTALLYWORDS_TESTS=ON,$(shell cat $(STAMP) 2>/dev/null)),ON,OFF)
ifneq ($(filter test,$(MAKECMDGOALS)),)
TESTS := ON
endif
NEEDS := build $(if $(filter ON,$(TESTS)),test) $(if $(filter deb,$(MAKECMDGOALS)),deb)
CONFIG := -DCMAKE_BUILD_TYPE=Release -DTALLYWORDS_TESTS=$(TESTS) $(CMAKE_FLAGS)

# One list per install destination of what went there, for uninstall.
DEST := $(DESTDIR)$(PREFIX)
MANIFEST = $(BUILD)/installed/$(shell printf '%s' '$(DEST)' | md5sum | cut -c1-32)

.PHONY: all configure demo test install uninstall bench deb clean

all: configure
	cmake --build $(BUILD) --parallel

# The stamp is written only after cmake has succeeded with these settings,
# so that a folder whose configuring failed or whose settings changed is
# configured again. The generator is chosen when the folder is new.
configure:
	@sh tools/deps.sh $(NEEDS)
	@if [ "$$(cat $(STAMP) 2>/dev/null)" != '$(CONFIG)' ]; then \
	    rm -f $(STAMP); \
	    generator=; \
	    [ -f $(BUILD)/CMakeCache.txt ] || ! command -v ninja >/dev/null || generator="-G Ninja"; \
	    echo "cmake -S . -B $(BUILD) $$generator $(CONFIG)"; \
	    cmake -S . -B $(BUILD) $$generator $(CONFIG) && echo '$(CONFIG)' > $(STAMP); \
	fi

demo: all
	$(BUILD)/tallywords < tallywords/demo.txt

test: all
	cd $(BUILD) && ctest --output-on-failure --parallel $$(nproc) $(CTEST_FLAGS)

# cmake's own manifest leaves out DESTDIR and is rewritten by cpack, so
# install keeps a list of its own for each destination, the files of every
# install there.
install: all
	DESTDIR='$(DESTDIR)' cmake --install $(BUILD) --prefix '$(PREFIX)'
	@mkdir -p $(BUILD)/installed
	@{ DESTDIR='$(DESTDIR)' awk '{ print ENVIRON["DESTDIR"] $$0 }' $(BUILD)/install_manifest.txt; \
	   tail -n +2 '$(MANIFEST)' 2>/dev/null || true; } | LC_ALL=C sort -u > '$(MANIFEST).new'
	@{ printf '%s\n' '$(DEST)'; cat '$(MANIFEST).new'; } > '$(MANIFEST)'
	@rm -f '$(MANIFEST).new'

uninstall:
	@[ -f '$(MANIFEST)' ] || { echo "make uninstall: nothing installed under $(DEST) from $(BUILD)" >&2; exit 1; }
	tail -n +2 '$(MANIFEST)' | xargs -r -d '\n' rm -f --
	rm -f '$(MANIFEST)'

# The real texts are fetched first when they are missing.
BENCH_CORPUS ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/tallywords-corpora
bench: all
	@[ -s '$(BENCH_CORPUS)/brown.txt' ] && [ -s '$(BENCH_CORPUS)/nlp.txt' ] && \
	    [ -s '$(BENCH_CORPUS)/mix1g.txt' ] || bash bench/fetch-corpus.sh '$(BENCH_CORPUS)' >/dev/null
	TALLYWORDS=$(BUILD)/tallywords BENCH_CORPUS='$(BENCH_CORPUS)' bash bench/run.sh

deb: all
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
