// The run record is not built yet.
