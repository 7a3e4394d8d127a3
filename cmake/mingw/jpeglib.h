// MinGW's headers leave jpeglib's 'boolean' undefined; JUCE's JPEG loader names it.
typedef unsigned char boolean;
#include_next <jpeglib.h>
