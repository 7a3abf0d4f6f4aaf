// A sending thread's promise that the long command buffers it sends stay as
// they are, where they are, while the promise lasts: a lane sending the
// copies of one document sends the same pages again and again.
//
// The session recorder keeps a long buffer's content once per content. To
// know a content it must read the whole buffer, which costs about as much
// as the engine's own copy of it. Under a promise it reads a buffer once
// and takes the buffer's address for its content on the later sends of the
// same promise; without one it reads every long buffer on every send, since
// a buffer may have been refilled in place, or freed and another of the
// same size made at the same address.
//
// A promise belongs to the thread that made it and must end on it. One made
// while the thread holds another is part of the outer one.
#pragma once

#include <cstdint>

class SteadyBuffers {
public:
    SteadyBuffers();
    ~SteadyBuffers();
    SteadyBuffers(const SteadyBuffers&) = delete;
    SteadyBuffers& operator=(const SteadyBuffers&) = delete;

    // The calling thread's promise, a number unique in the process; 0 while
    // it holds none.
    static uint64_t Current();

private:
    uint64_t made_ = 0;  // the promise this one began, 0 for an inner one
};
