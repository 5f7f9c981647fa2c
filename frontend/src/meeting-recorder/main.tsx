// The meeting recorder page's entry module.
import "../styles/base.css";
import "../styles/satellite.css";
import "./meetingRecorder.css";
import { platform } from "../lib/shell";
import { renderPage } from "../components/renderPage";
import { MeetingRecorder } from "./MeetingRecorder";

// The recorder draws its window frame per platform.
document.body.classList.add(platform() === "macos" ? "platform-macos" : "platform-other");

renderPage(<MeetingRecorder />);
