// The recording overlay page's entry module.
import "../styles/base.css";
import "../styles/satellite.css";
import "./overlay.css";
import { renderPage } from "../components/renderPage";
import { RecordingOverlay } from "./RecordingOverlay";

renderPage(<RecordingOverlay />);
