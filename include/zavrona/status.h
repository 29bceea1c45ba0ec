/*
 * Status codes shared by every export of the core.
 *
 * 0 is success; failures are negative. A failing call writes nothing into its
 * outputs and leaves nothing to free. An internal fault (allocation failure,
 * arithmetic overflow outside a function's domain) is never a status: the
 * process ends with a message on standard error.
 */
#ifndef ZAVRONA_STATUS_H
#define ZAVRONA_STATUS_H

enum {
    ZV_OK = 0,
    ZV_ERR_ARG = -1,               /* null pointer, or a length without its pointer */
    ZV_ERR_UTF8 = -2,              /* a text argument that is not UTF-8 */
    ZV_ERR_MNEMONIC_WORDS = -3,    /* a mnemonic that is not 24 words */
    ZV_ERR_MNEMONIC_WORD = -4,     /* a mnemonic with an unknown word */
    ZV_ERR_MNEMONIC_CHECKSUM = -5, /* a mnemonic whose checksum fails */
    ZV_ERR_KEYGEN = -6,
    ZV_ERR_SIGN = -7,
    ZV_ERR_VERIFY = -8,
    ZV_ERR_BUFFER = -9,       /* a caller buffer too small */
    ZV_ERR_OPEN = -11,        /* does not parse or does not authenticate */
    ZV_ERR_REPLAY = -12,      /* a ratchet message already received */
    ZV_ERR_FILE = -14,        /* a failed archive file operation, or no entropy report yet */
    ZV_ERR_MALFORMED = -15,   /* a malformed archive block or coin record */
    ZV_ERR_NO_SEED = -16,     /* no seed could be gathered */
    ZV_ERR_SEED_HEALTH = -17, /* a seed that failed its health checks */
    ZV_ERR_NAME_FORM = -30,   /* a name that breaks its normal form */
    ZV_ERR_NAME_BUFFER = -31  /* a buffer too small for a normalised name */
};

#endif
