# Korvel: the two commands a newcomer needs are `make install` and `make test`.
BUILD ?= build
JOBS ?= 2
OUT ?= $(CURDIR)/out
CMAKE_FLAGS ?=

ARTEFACTS_I = $(BUILD)/plugin/Korvel_artefacts/Release
ARTEFACTS_FX = $(BUILD)/plugin/KorvelFX_artefacts/Release
RENDER = $(BUILD)/tools/render/korvel-render_artefacts/Release/korvel-render
SHOTS = $(BUILD)/tools/shots/korvel-shots

.PHONY: all deps configure build install demo test bench shots clean

all: build

deps:
	@./scripts/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS); \
	fi

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# Builds, installs the bundles for the current user and renders the demo through the installed modules.
install: build
	./scripts/install-bundles.sh "$(ARTEFACTS_I)" "$(ARTEFACTS_FX)"
	$(MAKE) --no-print-directory demo

demo:
	@mkdir -p "$(OUT)"
	$(RENDER) play "$(HOME)/.vst3/Korvel.vst3" --demo --out "$(OUT)/korvel-demo.wav"
	$(RENDER) process "$(HOME)/.vst3/Korvel FX.vst3" --demo --out "$(OUT)/korvel-fx-demo.wav"
	@for preset in pads.glass-halo strings.ensemble drums.standard-kit basses.fm; do \
	  $(RENDER) play "$(HOME)/.vst3/Korvel.vst3" --preset $$preset --demo --out "$(OUT)/korvel-$$preset.wav" || exit 1; \
	done
	$(RENDER) process "$(HOME)/.vst3/Korvel FX.vst3" --preset fx.console-room --demo --out "$(OUT)/korvel-fx-console-room.wav"
	@echo "Demo renders written to $(OUT)/"

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

bench: build
	$(BUILD)/tools/bench/korvel-bench
	@if [ -x $(BUILD)/tools/bench/editor/korvel-editor-bench ]; then $(BUILD)/tools/bench/editor/korvel-editor-bench; fi

# Pictures for people to look at, in out/shots/: the control gallery (rendered in-process) and
# every page of both editors in both schemes at 75, 100 and 150 %, each an X screenshot of the
# editor hosted in a real window (korvel-render starts its own Xvfb when DISPLAY is not set).
shots: configure
	cmake --build $(BUILD) -j$(JOBS) --target korvel-shots korvel-render Korvel_VST3 KorvelFX_VST3
	$(SHOTS) "$(OUT)/shots"
	@for scheme in console daylight; do for scale in 0.75 1 1.5; do \
	  percent=$$(echo "$$scale" | awk '{ printf "%d", $$1 * 100 }'); \
	  for page in 0:play 1:crush 2:settings; do \
	    $(RENDER) shot "$(ARTEFACTS_I)/VST3/Korvel.vst3" --scheme $$scheme --scale $$scale --page $${page%%:*} \
	      --out "$(OUT)/shots/korvel-$${page#*:}-$$scheme-$$percent.png" || exit 1; \
	  done; \
	  for page in 0:fx 1:settings; do \
	    $(RENDER) shot "$(ARTEFACTS_FX)/VST3/Korvel FX.vst3" --scheme $$scheme --scale $$scale --page $${page%%:*} \
	      --out "$(OUT)/shots/korvel-fx-$${page#*:}-$$scheme-$$percent.png" || exit 1; \
	  done; \
	done; done
	@echo "Editor pages written to $(OUT)/shots/"

clean:
	rm -rf $(BUILD) $(OUT)
