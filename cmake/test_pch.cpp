// The source that the test programs' precompiled header is made for; the header is all it has.
