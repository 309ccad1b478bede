// Replaced by the fake audio system.
