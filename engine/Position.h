#pragma once

namespace virelane
{

// Transport snapshot of one block or chunk. When not playing the other two fields are 0.
struct Position
{
    bool enLecture = false;
    double ppq = 0.0;                  // position of the first sample, in quarter notes
    double noiresParEchantillon = 0.0; // quarter notes per sample
};

} // namespace virelane
