// The mini bar page's entry module.
import "../styles/base.css";
import "../styles/satellite.css";
import "./miniBar.css";
import { renderPage } from "../components/renderPage";
import { MiniBar } from "./MiniBar";

renderPage(<MiniBar />);
