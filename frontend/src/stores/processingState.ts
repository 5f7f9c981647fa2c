// The processing state of a session after it stopped, as the back end publishes it: its stages,
// each with its progress in units and its message.
export interface ProcessingStage {
  id: string;
  state: "pending" | "running" | "completed" | "skipped" | "failed";
  required: boolean;
  started_at: string | null;
  ended_at: string | null;
  done_units: number | null;
  total_units: number | null;
  message: string | null;
}

export interface ProcessingState {
  session_id: string;
  started_at: string;
  finished_at: string | null;
  failed: boolean;
  stages: ProcessingStage[];
}
