// The processing state of a session after it stopped, as the back end publishes it: its stages,
// each with its progress in units and its message. The records are the generated ones; the names
// are the ones the processing views use.
export type { StageProgress as ProcessingStage, ProcessingState } from "../gen/types";
