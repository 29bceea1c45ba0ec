/* The core library's whole public C interface. */
#ifndef ZAVRONA_H
#define ZAVRONA_H

#include <zavrona/status.h>
#include <zavrona/archive.h>
#include <zavrona/coin.h>
#include <zavrona/e2e.h>
#include <zavrona/names.h>
#include <zavrona/random.h>

#endif
