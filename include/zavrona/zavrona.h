/* The core library's whole public C interface. */
#ifndef ZAVRONA_H
#define ZAVRONA_H

#include <zavrona/archive.h>
#include <zavrona/client.h>
#include <zavrona/coin.h>
#include <zavrona/e2e.h>
#include <zavrona/entropy.h>
#include <zavrona/keys.h>
#include <zavrona/mnemonic.h>
#include <zavrona/names.h>
#include <zavrona/postman.h>
#include <zavrona/pq.h>
#include <zavrona/random.h>
#include <zavrona/status.h>

#endif
