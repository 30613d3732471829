// Removal counted from the end on any input: one loop of steps over one store of the last lines
// (removal/store.hpp), which writes at once all that lies before them, so output follows input.
// The store is the window in memory (removal/window_store.hpp), or, once that holds a look's
// worth on its way into an output pipe, pipes of the run's own (removal/pipe_store.hpp), which
// spill back into the window where they can hold no more.
#include <optional>

#include "io/pipe_look.hpp"
#include "removal/pipe_store.hpp"
#include "removal/store.hpp"
#include "removal/strategies.hpp"
#include "removal/window_store.hpp"

namespace dropline {

Failure remove_backward_from_stream(const Streams& streams, std::uint64_t distance,
                                    const Resources& resources) noexcept {
    PipeLook look(streams, resources.sizes, resources.memory);
    WindowStore window(streams, look, distance, resources);
    Store* store = &window;
    // The pipes are tried once: where they cannot start, or once they spill, the window holds
    // the lines to the end.
    std::optional<PipeStore> pipes;
    bool pipes_tried = false;
    for (;;) {
        if (!pipes_tried && PipeStore::wanted(streams, window, look)) {
            pipes_tried = true;
            const PipeStore::Started started =
                pipes.emplace(streams, look, window, distance, resources).start();
            if (started.failure) {
                return started.failure;
            }
            if (started.started) {
                store = &*pipes;
            } else {
                pipes.reset();
            }
        }
        const Step step = store->step();
        if (step.failure) {
            return step.failure;
        }
        // The pipes, emptied into the window, are closed: the user's other pipes get their share
        // back.
        if (step.spilled) {
            store = &window;
            pipes.reset();
        }
        if (step.ended) {
            return store->finish();
        }
    }
}

}  // namespace dropline
