// The sync's public header.
