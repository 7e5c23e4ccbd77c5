// Lets the records that hosts hand to the flat entries be read by a C compiler as well:
// a member's C++ default is written TLX_DEFAULT(value), which C leaves out. A C host sets
// such members itself; each record says which defaults are not zero.
#ifndef MERVANE_CORE_TLXFLATC_H_
#define MERVANE_CORE_TLXFLATC_H_

#ifdef __cplusplus
#define TLX_DEFAULT(value) = value
#else
#define TLX_DEFAULT(value)
#endif

#endif  // MERVANE_CORE_TLXFLATC_H_
