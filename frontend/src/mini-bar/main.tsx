// The mini bar page's entry module.
import "../styles/base.css";
import "../styles/satellite.css";
import "./miniBar.css";
import { renderPage } from "../lib/page";
import { MiniBar } from "./MiniBar";

renderPage(<MiniBar />);
