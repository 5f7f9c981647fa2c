// The main window's recording dialogs: the meeting picker (behind the recording notice until the
// user has accepted it once) and the recording sheet. Mounted once by the frame.
import { useEffect, useState } from "react";
import { MeetingNotice, noticeAccepted } from "../onboarding/MeetingNotice";
import { MeetingPicker } from "./MeetingPicker";
import { useMeetingPickerStore } from "../stores/meetingPickerStore";
import { RecordingSheet } from "./RecordingSheet";

const closePicker = () => useMeetingPickerStore.getState().close();

export function RecordingFlow() {
  const open = useMeetingPickerStore((s) => s.open);
  const [stage, setStage] = useState<"checking" | "notice" | "picker">("checking");

  useEffect(() => {
    if (!open) {
      setStage("checking");
      return;
    }
    let live = true;
    void noticeAccepted().then((ok) => live && setStage(ok ? "picker" : "notice"));
    return () => {
      live = false;
    };
  }, [open]);

  return (
    <>
      <MeetingNotice open={open && stage === "notice"} onContinue={() => setStage("picker")} onCancel={closePicker} />
      {open && stage === "picker" && <MeetingPicker />}
      <RecordingSheet />
    </>
  );
}
