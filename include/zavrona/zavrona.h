/* The core library's whole public C interface. */
#ifndef ZAVRONA_H
#define ZAVRONA_H

#include <zavrona/status.h>
#include <zavrona/archive.h>
#include <zavrona/coin.h>
#include <zavrona/e2e.h>
#include <zavrona/pq.h>
#include <zavrona/random.h>
#include <zavrona/entropy.h>
#include <zavrona/mnemonic.h>
#include <zavrona/keys.h>
#include <zavrona/names.h>
#include <zavrona/wake.h>
#include <zavrona/deeplink.h>
#include <zavrona/noise.h>
#include <zavrona/rendezvous.h>
#include <zavrona/mdns.h>
#include <zavrona/postman.h>
#include <zavrona/client.h>
#include <zavrona/queue.h>

#endif
