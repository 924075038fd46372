// The splash window is not built yet.
