// What a writer may be asked beside the picture: each save hands these to its
// writer through the call, so two saves at once never share them.
#pragma once

struct WriteOptions {
    int quality = 75;  // lossy writers: 1 (smallest) to 100 (best)
    int lossless = 0;  // writers that can do both: YES for lossless
};
