// Its record of what it installed: the sync's own.
