// A promise that the test settles by hand, to hold a call in flight.
export { deferred } from './scriptedShell';
